import * as assert from 'node:assert/strict';
import { once } from 'node:events';
import * as https from 'node:https';
import { text as readText } from 'node:stream/consumers';
import { after, before, describe, it } from 'node:test';
import { openService, until } from './support.mjs';

const NEVER_MS = 600_000;

// What tells of the services, in the order in which it came.
const ABOUT = /^(error|recording|livestream|hls|transcription|whiteboard)/;
const told = (client) =>
  client.events
    .filter(({ method }) => ABOUT.test(method))
    .map(({ method, data }) => data.status ?? data.code ?? method);

const SERVICES = {
  recording: ['startRecording', 'stopRecording', {}],
  livestream: [
    'startLivestream',
    'stopLivestream',
    { outputs: [{ url: 'rtmp://127.0.0.1/app', streamKey: 'k' }] },
  ],
  hls: ['startHls', 'stopHls', {}],
  transcription: ['startTranscription', 'stopTranscription', {}],
  whiteboard: ['startWhiteboard', 'stopWhiteboard', { version: 'v2' }],
};

let service;
let meetings = 0;
before(async () => {
  service = await openService({ serviceDelay: 0, transcriptionPace: 0 });
});
after(() => service.close());

/** A meeting of its own with these participants, who have joined. */
async function meeting(...peerIds) {
  meetings += 1;
  const roomId = `meeting-${meetings}`;
  const clients = peerIds.map((id) => service.client(id, { roomId }));
  for (const client of clients) await client.join();
  const control = (action, body) => service.control(action, { roomId, ...body });
  const state = async (name) => (await control('rooms')).rooms[0].services[name];
  const reaches = (name, status) => until(async () => (await state(name)).status === status);
  return { roomId, clients, control, state, reaches };
}

/** A notification that comes behind all that was sent before it. */
async function settled({ control }, ...clients) {
  for (const { peerId } of clients)
    await control('notify', { peerId, method: 'marker', data: {} });
  for (const client of clients) await client.next('marker');
}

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

describe('what is transcribed', () => {
  it('comes from those who publish sound, in turn', async () => {
    const here = await meeting('ada', 'bob', 'eve');
    const [ada, bob, eve] = here.clients;
    await ada.produce('audio');
    await bob.produce('video');
    await eve.produce('audio');
    await here.control('setTranscriptionPace', { ms: 1 });
    await ada.ok('startTranscription');
    const heard = [];
    for (let i = 0; i < 4; i += 1) heard.push(await bob.next('transcriptionText'));
    for (const text of heard) {
      const keys = ['participantId', 'participantName', 'text', 'timestamp', 'type'];
      assert.deepEqual(Object.keys(text), keys);
      assert.equal(text.participantName, text.participantId);
      assert.equal(text.type, 'realtime');
      assert.ok(Math.abs(Date.now() - text.timestamp) < 60_000);
    }
    assert.deepEqual(
      heard.map((text) => text.participantId),
      ['ada', 'eve', 'ada', 'eve'],
    );
    await here.control('pauseProducer', { peerId: 'ada', kind: 'audio' });
    bob.events.length = 0;
    for (let i = 0; i < 2; i += 1)
      assert.equal((await bob.next('transcriptionText')).participantId, 'eve');
    await bob.ok('stopTranscription');
    await bob.next('transcriptionStateChanged', (d) => d.status === 'TRANSCRIPTION_STOPPING');
    bob.events.length = 0;
    await here.reaches('transcription', 'TRANSCRIPTION_STOPPED');
    await settled(here, bob);
    assert.deepEqual(bob.seen('transcriptionText'), []);
  });

  it('may be said on demand, by anybody', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    await assert.rejects(here.control('transcribe', { text: 'hi' }), /409/);
    await here.control('transcribe', { text: 'odd', participantId: 'gone' });
    const gone = await ada.next('transcriptionText');
    assert.deepEqual([gone.participantId, gone.participantName, gone.text], ['gone', '', 'odd']);
    await ada.produce('audio');
    await here.control('transcribe', { text: 'hi' });
    assert.equal((await ada.next('transcriptionText')).participantId, 'ada');
    await assert.rejects(here.control('transcribe', { text: 5 }), /400/);
  });

  it('starts and stops with the recording or the stream that has it', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    const transcription = { enabled: true, summary: { enabled: true, prompt: 'p' } };
    const { reaches } = here;
    await ada.ok('startRecording', { transcription });
    await reaches('transcription', 'TRANSCRIPTION_STARTED');
    const { asked } = await here.state('transcription');
    assert.deepEqual(asked, { with: 'recording', summary: transcription.summary });
    await ada.ok('startHls', { transcription });
    await reaches('hls', 'HLS_PLAYABLE');
    await ada.ok('stopRecording');
    await reaches('recording', 'RECORDING_STOPPED');
    assert.equal((await here.state('transcription')).status, 'TRANSCRIPTION_STARTED');
    await ada.ok('stopHls');
    await reaches('transcription', 'TRANSCRIPTION_STOPPED');

    // One that somebody asked for outlives the recording; one that was stopped stays so.
    await ada.ok('startTranscription');
    await ada.ok('startRecording', { transcription });
    await ada.ok('stopRecording');
    await reaches('recording', 'RECORDING_STOPPED');
    await reaches('transcription', 'TRANSCRIPTION_STARTED');
    await ada.ok('stopTranscription');
    await reaches('transcription', 'TRANSCRIPTION_STOPPED');

    // A recording that begins while an earlier transcription is stopping gets a new one.
    await ada.ok('startTranscription');
    await here.control('setServiceDelay', { service: 'transcription', ms: NEVER_MS });
    await ada.ok('stopTranscription');
    await ada.ok('startRecording', { transcription });
    await here.control('setServiceDelay', { service: 'transcription' });
    await reaches('transcription', 'TRANSCRIPTION_STARTED');
    await here.control('failService', { service: 'recording' });
    await reaches('transcription', 'TRANSCRIPTION_STOPPED');
  });
});

describe('failures and odd events on demand', () => {
  it('fails at the start, while running, and at the stop', async () => {
    const codes = { recording: 5001, livestream: 5002, hls: 5003, transcription: 5007 };
    for (const [name, code] of Object.entries(codes)) {
      const here = await meeting('ada');
      const [ada] = here.clients;
      const [start, stop, data] = SERVICES[name];
      const prefix = name.toUpperCase();
      const running = name === 'hls' ? 'HLS_PLAYABLE' : `${prefix}_STARTED`;
      const events = async () => {
        await settled(here, ada);
        const all = told(ada).filter((one) => one === code || one.startsWith?.(prefix));
        ada.events.length = 0;
        return all.map((one) => (one === code ? 'error' : one.slice(prefix.length + 1)));
      };
      await assert.rejects(here.control('failService', { service: name }), /409/);
      await here.control('failService', { service: name, at: 'start' });
      await ada.ok(start, data);
      await here.reaches(name, `${prefix}_STOPPED`);
      assert.deepEqual(await events(), ['STARTING', 'error', 'STOPPED']);
      await ada.ok(start, data);
      await here.reaches(name, running);
      await events();
      await here.control('failService', { service: name, at: 'running' });
      assert.deepEqual(await events(), ['error', 'STOPPED']);
      await here.control('failService', { service: name, at: 'stop', errorCode: code });
      await ada.ok(start, data);
      await here.reaches(name, running);
      await ada.ok(stop);
      await here.reaches(name, `${prefix}_STOPPED`);
      assert.deepEqual(await events(), ['STARTING', 'STARTED', 'STOPPING', 'error', 'STOPPED']);
    }
  });

  it('names another number for a failure, and that of the whiteboard', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    await here.control('failService', { service: 'recording', at: 'start', errorCode: 5004 });
    await ada.ok('startRecording');
    assert.deepEqual(await ada.next('error'), { code: 5004 });
    await here.control('failService', { service: 'whiteboard', at: 'start' });
    await ada.ok('startWhiteboard', { version: 'v2' });
    assert.deepEqual(await ada.next('error'), { code: 4054 });
    await ada.next('whiteboardStopped');
    for (const odd of [{ service: 'none' }, { service: 'hls', at: 'never' }])
      await assert.rejects(here.control('failService', odd), /400/);
  });

  it('sends any state, and refuses any request, without a change', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    const sends = async (body, method, data) => {
      await here.control('setServiceState', body);
      assert.deepEqual(await ada.next(method), data);
    };
    const paused = { status: 'RECORDING_PAUSED', more: [1] };
    await sends({ service: 'recording', ...paused }, 'recordingStateChanged', paused);
    await sends({ service: 'livestream', status: 5 }, 'livestreamStateChanged', { status: 5 });
    const played = { isPlayable: 'TRUE', downstreamUrl: 'x' };
    await sends({ service: 'hls', ...played }, 'hlsPlayableStateChanged', played);
    const board = { service: 'whiteboard', status: 'whiteboardStarted', url: 'no url' };
    await sends(board, 'whiteboardStarted', { url: 'no url' });
    assert.equal((await here.state('recording')).status, 'RECORDING_STOPPED');

    const refused = { method: 'startRecording', peerId: 'ada', errorCode: 4028, message: 'full' };
    await here.control('refuseRequest', refused);
    const { status, errorCode, message } = await ada.request('startRecording');
    assert.deepEqual([status, errorCode, message], ['error', 4028, 'full']);
    assert.equal((await here.state('recording')).asked, null);
    await here.control('refuseRequest', { method: 'pinStateChanged' });
    await ada.ok('startRecording');
    assert.equal((await ada.request('pinStateChanged')).errorCode, 403);
    await assert.rejects(here.control('refuseRequest', {}), /400/);
  });

  it('counts the narrowest time that is set', async () => {
    const here = await meeting('ada');
    const there = await meeting('ada');
    const starts = async ({ clients: [ada] }) => {
      await ada.ok('startRecording');
      return ada.next('recordingStarted');
    };
    await here.control('setServiceDelay', { ms: NEVER_MS });
    await starts(there);
    await here.control('setServiceDelay', { service: 'recording', ms: 0 });
    await starts(here);
    await here.clients[0].ok('startHls');
    await here.control('setServiceDelay', {});
    await here.clients[0].next('hlsPlayableStateChanged');
    const odd = [{ ms: -1 }, { ms: '5' }, { service: 'tea', ms: 1 }];
    for (const body of odd) await assert.rejects(here.control('setServiceDelay', body), /400/);
  });
});

describe('agents', () => {
  it('are announced as what they are, and their events reach everybody', async () => {
    const here = await meeting('ada');
    const [ada] = here.clients;
    const agent = { agent_id: 'g7', agent_name: 'Gil', is_kestrova_agent: true };
    const metaData = { ...agent, enableAgentEvents: true };
    const bot = service.client('bot', { roomId: here.roomId });
    await bot.join({ metaData });
    assert.deepEqual((await ada.next('newPeer')).metaData, metaData);
    const late = service.client('late', { roomId: here.roomId });
    const { peers } = await late.join();
    assert.deepEqual(peers.find(({ id }) => id === 'bot').metaData, metaData);

    for (const peerId of ['bot', 'nobody']) {
      await here.control('agentState', { peerId, state: 'thinking' });
      await here.control('agentTranscript', { peerId, text: 'So', timestamp: 7 });
      await here.control('agentMetrics', { peerId, metrics: { latency: { llm: 120 }, turns: 2 } });
      for (const client of [ada, bot]) {
        const state = await client.next('agentStateChanged');
        assert.deepEqual(state, { peerId, state: 'thinking' });
        const transcript = await client.next('agentTranscript');
        assert.deepEqual(transcript, { peerId, text: 'So', timestamp: 7 });
        const metrics = await client.next('agentMetrics');
        assert.deepEqual(metrics, { peerId, latency: { llm: 120 }, turns: 2 });
      }
    }
    await here.control('agentTranscript', { peerId: 'bot', text: 'So' });
    assert.ok((await ada.next('agentTranscript')).timestamp > 1e12);
    await assert.rejects(here.control('agentMetrics', { peerId: 'bot', metrics: [] }), /400/);
    await assert.rejects(here.control('agentState', { state: 'idle' }), /400/);
  });
});
