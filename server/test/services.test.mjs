import * as assert from 'node:assert/strict';
import { once } from 'node:events';
import * as https from 'node:https';
import { text as readText } from 'node:stream/consumers';
import { after, before, describe, it } from 'node:test';
import { meetingOf, NEVER_MS, SERVICES, settled, told } from './services-support.mjs';
import { openService, until } from './support.mjs';

let service;
before(async () => {
  service = await openService({ serviceDelay: 0, transcriptionPace: 0 });
});
after(() => service.close());

const meeting = (...peerIds) => meetingOf(service, ...peerIds);

async function fetchPage(url) {
  const request = https.request(url, { ca: service.ca, agent: false });
  request.end();
  const [response] = await once(request, 'response');
  return { status: response.statusCode, text: await readText(response) };
}

describe('the services of a meeting', () => {
  it('tells everybody each state, with the plain events beside', async () => {
    for (const [name, started, stopped] of [
      ['recording', 'recordingStarted', 'recordingStopped'],
      ['livestream', 'livestreamStarted', 'livestreamStopped'],
      ['transcription'],
    ]) {
      const here = await meeting('ada', 'bob');
      const [ada, bob] = here.clients;
      const [start, stop, data] = SERVICES[name];
      const prefix = name.toUpperCase();
      await ada.ok(start, data);
      await here.reaches(name, `${prefix}_STARTED`);
      await bob.ok(stop);
      await here.reaches(name, `${prefix}_STOPPED`);
      await settled(here, ada, bob);
      const all = [`${prefix}_STARTING`, `${prefix}_STARTED`, started];
      all.push(`${prefix}_STOPPING`, `${prefix}_STOPPED`, stopped);
      const wanted = all.filter(Boolean);
      assert.deepEqual(told(ada), wanted);
      assert.deepEqual(told(bob), wanted);
    }
  });

  it('plays HLS up to playable, with a playlist under each of its addresses', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    await ada.ok('startHls', { config: { quality: 'high' } });
    const { status, ...urls } = await ada.next('hlsStateChanged', (d) => d.downstreamUrl);
    assert.equal(status, 'HLS_STARTED');
    const keys = ['downstreamUrl', 'playbackHlsUrl', 'livestreamUrl'];
    assert.deepEqual(Object.keys(urls), keys);
    const playable = { isPlayable: true, ...urls };
    assert.deepEqual(await ada.next('hlsPlayableStateChanged'), playable);
    for (const url of Object.values(urls)) {
      const page = await fetchPage(url);
      assert.equal(page.status, 200);
      assert.match(page.text, /^#EXTM3U\n(#EXT-X-.*\n)+$/);
    }
    const late = service.client('late', { roomId: here.roomId });
    await late.join();
    assert.deepEqual(await late.next('hlsStateChanged'), { status, ...urls });
    assert.deepEqual(await late.next('hlsPlayableStateChanged'), playable);

    await ada.ok('stopHls');
    await ada.next('hlsStateChanged', (d) => d.status === 'HLS_STOPPED');
    assert.equal((await fetchPage(urls.downstreamUrl)).status, 404);
    await ada.ok('startHls');
    const again = await ada.next('hlsStateChanged', (d) => d.downstreamUrl);
    assert.notEqual(again.downstreamUrl, urls.downstreamUrl);
  });

  it('opens one whiteboard at a time, at a page of this service', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    await here.control('setServiceDelay', { service: 'whiteboard', ms: NEVER_MS });
    const refusal = async (method) => (await ada.request(method, { version: 'v2' })).errorCode;
    assert.equal(await refusal('stopWhiteboard'), 409);
    await ada.ok('startWhiteboard', { version: 'v2' });
    assert.equal(await refusal('startWhiteboard'), 4056);
    assert.equal(await refusal('stopWhiteboard'), 4056);
    await here.control('setServiceDelay', { service: 'whiteboard', ms: 0 });
    const { url } = await ada.next('whiteboardStarted');
    assert.ok(url.startsWith(`https://${service.ready.service}/`) && url.includes(here.roomId));
    assert.match((await fetchPage(url)).text, /<p>This stands in for the whiteboard/);
    assert.equal((await fetchPage(`${url}x`)).status, 404);
    assert.equal((await fetchPage(url.replace(here.roomId, '%E0%A4%A'))).status, 404);
    assert.equal(await refusal('startWhiteboard'), 409);
    await ada.ok('stopWhiteboard');
    assert.deepEqual(await ada.next('whiteboardStopped'), {});
    assert.equal((await fetchPage(url)).status, 404);
    for (const version of ['v1', 2, undefined])
      assert.equal((await ada.request('startWhiteboard', { version })).errorCode, 400);
  });

  it('refuses what does not fit the moment, and lets a start be stopped', async () => {
    const busy = { recording: 4018, livestream: 4019, hls: 4020, transcription: 409 };
    const here = await meeting('ada', 'bob');
    const [ada, bob] = here.clients;
    for (const [name, whileStopping] of Object.entries(busy)) {
      const [start, stop, data] = SERVICES[name];
      const prefix = name.toUpperCase();
      const refusal = async (method) => {
        const { status, errorCode, message } = await bob.request(method, data);
        assert.equal(status, 'error');
        assert.match(message, /recording|livestream|HLS|transcription/);
        return errorCode;
      };
      await here.control('setServiceDelay', { service: name, ms: NEVER_MS });
      assert.equal(await refusal(stop), 409);
      await ada.ok(start, data);
      assert.equal(await refusal(start), 409);
      await ada.ok(stop);
      assert.equal(await refusal(start), whileStopping);
      assert.equal(await refusal(stop), 409);
      await here.control('setServiceDelay', { service: name, ms: 0 });
      await here.reaches(name, `${prefix}_STOPPED`);
      await settled(here, ada);
      const states = told(ada).filter((one) => one.startsWith?.(prefix));
      assert.deepEqual(states, ['STARTING', 'STOPPING', 'STOPPED'].map((s) => `${prefix}_${s}`));
      ada.events.length = 0;
      await bob.ok(start, data);
      await here.reaches(name, name === 'hls' ? 'HLS_PLAYABLE' : `${prefix}_STARTED`);
    }
  });

  it('takes only well-formed settings, and keeps nothing secret of them', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    const output = { url: 'rtmps://live.test/app', streamKey: 'k' };
    const hook = 'https://user:hush1@hooks.test/in?token=hush2#hush3';
    const wrong = [
      ['startRecording', { webhookUrl: 'ftp://hooks.test/' }, 400, /"webhookUrl"/],
      ['startRecording', { webhookUrl: 'https://' }, 400, /"webhookUrl"/],
      ['startRecording', { awsDirPath: 5 }, 400, /"awsDirPath"/],
      ['startRecording', { config: [] }, 400, /"config"/],
      ['startRecording', { config: null }, 400, /"config"/],
      ['startRecording', { config: { layout: { type: 'grid' } } }, 400, /"config.layout.type"/],
      ['startRecording', { config: { layout: { priority: 1 } } }, 400, /"config.layout.priority"/],
      ['startRecording', { config: { layout: { gridSize: '4' } } }, 400, /"config.layout.gridS/],
      ['startRecording', { config: { mode: 'video_and_audio' } }, 400, /"config.mode"/],
      ['startRecording', { transcription: { enabled: 'yes' } }, 400, /"transcription.enabled"/],
      ['startHls', { config: { quality: 'HIGH' } }, 400, /"config.quality"/],
      ['startHls', { config: { orientation: '' } }, 400, /"config.orientation"/],
      ['startHls', { config: { theme: 'dark' } }, 400, /"config.theme"/],
      ['startHls', { transcription: { summary: { prompt: 1 } } }, 400, /summary.prompt"/],
      ['startTranscription', { config: { webHookUrl: 'hooks' } }, 400, /"config.webHookUrl"/],
      ['startLivestream', {}, 4015, /"outputs"/],
      ['startLivestream', { outputs: [] }, 4015, /"outputs"/],
      ['startLivestream', { outputs: Array(11).fill(output) }, 4015, /"outputs"/],
      ['startLivestream', { outputs: [output, null] }, 4015, /"outputs\[1\]"/],
      ['startLivestream', { outputs: [{ ...output, url: hook }] }, 4015, /"outputs\[0\].url"/],
      ['startLivestream', { outputs: [{ ...output, streamKey: '' }] }, 4015, /streamKey"/],
      ['startLivestream', { outputs: [output], config: { recording: {} } }, 0],
    ];
    for (const [method, data, code, naming] of wrong) {
      const { status, errorCode, message } = await ada.request(method, data);
      if (code === 0) assert.equal(status, 'ok', message);
      else assert.deepEqual([errorCode, naming.test(message)], [code, true], message);
      assert.ok(!message?.includes('hush'));
    }
    await ada.ok('stopLivestream');
    await here.reaches('livestream', 'LIVESTREAM_STOPPED');

    const layout = { type: 'SIDEBAR', priority: 'PIN', gridSize: 9 };
    const looks = { theme: 'DARK', mode: 'audio', quality: 'med', orientation: 'portrait' };
    const config = { layout, ...looks };
    const transcription = { enabled: false, summary: { enabled: true, prompt: 'short' } };
    const odd = { secretNobodyKnows: 'hush4' };
    const asked = { webhookUrl: hook, awsDirPath: 'a/b', config, transcription, ...odd };
    await ada.ok('startRecording', asked);
    await ada.ok('startTranscription', { config: { webHookUrl: hook } });
    const key = { url: 'rtmp://me:hush5@live.test:1935/app?key=hush6', streamKey: 'hush7' };
    await ada.ok('startLivestream', { outputs: [key], config: { theme: 'LIGHT', layout } });
    const webhookUrl = 'https://hooks.test/in';
    const kept = { webhookUrl, awsDirPath: 'a/b', config, transcription };
    assert.deepEqual((await here.state('recording')).asked, kept);
    const hooked = { config: { webHookUrl: webhookUrl } };
    assert.deepEqual((await here.state('transcription')).asked, hooked);
    const outputs = [{ url: 'rtmp://live.test:1935/app' }];
    const shown = { outputs, config: { theme: 'LIGHT', layout } };
    assert.deepEqual((await here.state('livestream')).asked, shown);
    const { rooms } = await here.control('rooms');
    assert.doesNotMatch(JSON.stringify(rooms) + service.lines.join(''), /hush/);
  });

  it('is open to whoever has joined, and to nobody else', async () => {
    const here = await meeting('ada');
    const guest = service.client('guest', {
      roomId: here.roomId,
      token: service.token({ permissions: ['allow_join'] }),
      mode: 'SIGNALLING_ONLY',
    });
    await guest.enter();
    assert.equal((await guest.request('startRecording')).errorCode, 409);
    await guest.ok('join', guest.joinData());
    await guest.ok('startRecording');
    await here.clients[0].next('recordingStarted');
  });
});

describe('who comes, goes and moves', () => {
  it('hears how things stand, behind the answer to its join', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    await ada.ok('startWhiteboard', { version: 'v2' });
    const { url } = await ada.next('whiteboardStarted');
    await ada.ok('startRecording');
    await ada.next('recordingStarted');
    await ada.ok('stopRecording');
    await ada.next('recordingStopped');
    await here.control('setServiceDelay', { ms: NEVER_MS });
    await ada.ok('startTranscription');
    const standing = ['RECORDING_STOPPED', 'TRANSCRIPTION_STARTING', 'whiteboardStarted'];

    const bob = service.client('bob', { roomId: here.roomId });
    await bob.enter();
    const item = { method: 'join', roomId: here.roomId, data: bob.joinData() };
    await new Promise((resolve) => {
      bob.socket.emit('request', item, ({ data }) => {
        assert.deepEqual([data.status, told(bob)], ['ok', []]);
        resolve();
      });
    });
    await settled(here, bob);
    assert.deepEqual(told(bob), standing);
    assert.deepEqual(await bob.next('whiteboardStarted'), { url });

    bob.events.length = 0;
    await here.control('dropSocket', { peerId: 'bob' });
    await bob.next('disconnect');
    await ada.ok('stopWhiteboard');
    await here.control('setServiceDelay', { ms: 0 });
    await ada.next('whiteboardStopped');
    await bob.join();
    await settled(here, bob);
    assert.ok(told(bob).includes('whiteboardStopped'), 'a return finds what closed meanwhile');

    const elsewhere = await meeting('eve');
    await elsewhere.clients[0].ok('startHls');
    await elsewhere.clients[0].next('hlsPlayableStateChanged');
    bob.events.length = 0;
    const { roomId: meetingId } = elsewhere;
    const move = { meetingId, secret: '', participantId: 'bob', mode: bob.mode };
    await bob.ok('switchToMeeting', move);
    await bob.next('entryResponded');
    bob.moveTo(meetingId);
    await bob.ok('join', bob.joinData({ switchingRoom: true }));
    await settled(elsewhere, bob);
    assert.deepEqual(told(bob), ['HLS_STARTED', 'hlsPlayableStateChanged']);
  });

  it('leaves no timer behind with the meeting, and none of its states to the next', async (t) => {
    const own = await openService({ serviceDelay: NEVER_MS, transcriptionPace: NEVER_MS });
    t.after(() => own.close());
    const ada = own.client('ada');
    await ada.join();
    for (const [start, , data] of Object.values(SERVICES)) await ada.ok(start, data);
    const isTimer = (kind) => kind === 'Timeout';
    const timers = () => process.getActiveResourcesInfo().filter(isTimer).length;
    const running = timers();
    await ada.ok('closeRoom');
    await ada.next('close');
    await until(async () => (await own.control('rooms')).rooms.length === 0);
    await until(() => timers() <= running - Object.keys(SERVICES).length);
    const bob = own.client('bob');
    await bob.join();
    await own.control('notify', { roomId: 'room', peerId: 'bob', method: 'marker', data: {} });
    await bob.next('marker');
    assert.deepEqual(told(bob), []);
  });
});
