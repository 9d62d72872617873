// The official MCP clients drive the real server against the stand-in application.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as StdioV1 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioV2 } from '@modelcontextprotocol/client/stdio';
import { startApp, tapped, mcpExe } from './peers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const toolNames = ['add_download', 'list_downloads', 'pause_downloads', 'remove_downloads',
  'resume_downloads', 'start_queue'];

let app;
beforeEach(async () => { app = await startApp(); });
afterEach(() => app.stop());

const text = (result) => result.content[0].text;

// Every tool, its success and failure texts, and the requests the application got.
async function exercise(client) {
  const tools = await client.listTools();
  assert.deepEqual(tools.tools.map((t) => t.name), toolNames);
  assert.equal(tools.tools.find((t) => t.name === 'start_queue').inputSchema.type, 'object');

  const list = await client.callTool({ name: 'list_downloads', arguments: { limit: 1 } });
  assert.equal(list.isError, false);
  const listed = JSON.parse(text(list));
  assert.equal(listed.matching, 2);
  assert.deepEqual(listed.downloads.map((d) => d.id), [2]);

  const added = await client.callTool({ name: 'add_download',
    arguments: { url: ' https://example.test/f.bin ', later: true } });
  assert.equal(text(added),
    'Added https://example.test/f.bin to the main queue (not started). list_downloads shows it.');
  const refused = await client.callTool({ name: 'add_download', arguments: { url: 'ws://x/' } });
  assert.equal(refused.isError, true);
  assert.match(text(refused), /^"ws:\/\/x\/" isn't an address Ostrel Tessaro Download Manager downloads/);
  const badArgs = await client.callTool({ name: 'pause_downloads', arguments: { ids: 'x' } });
  assert.equal(text(badArgs),
    'failed to deserialize parameters: invalid type: string "x", expected a sequence');
  assert.equal(badArgs.isError, true);

  for (const [name, args] of [['pause_downloads', { ids: [2] }], ['resume_downloads', { ids: [1] }],
    ['remove_downloads', { ids: [99] }]]) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, text(r));
    const answer = JSON.parse(text(r));
    assert.ok(Array.isArray(answer.done) && Array.isArray(answer.skipped), text(r));
  }
  const none = await client.callTool({ name: 'resume_downloads', arguments: { ids: [] } });
  assert.equal(text(none), 'No download ids given (list_downloads shows them).');
  const queue = await client.callTool({ name: 'start_queue', arguments: {} });
  assert.equal(text(queue), 'Started the main download queue.');

  app.setApi(false);
  const off = await client.callTool({ name: 'list_downloads', arguments: {} });
  app.setApi(true);
  assert.equal(off.isError, true);
  assert.match(text(off), /automation API is off/);
  app.script('denied\n');
  const denied = await client.callTool({ name: 'start_queue', arguments: {} });
  assert.match(text(denied), /refused the request: its channel file/);
}

function tappedParams() {
  const tap = tapped(app.data);
  return { tap, params: { command: tap.command, args: tap.args, env: { KIV_DATA_DIR: app.data } } };
}

// What the server sent for `method` in the last run, found by the ids the client used.
function answersTo(tap, method) {
  const ids = tap.received().filter((m) => m.method === method).map((m) => JSON.stringify(m.id));
  return tap.sent().filter((m) => ids.includes(JSON.stringify(m.id)));
}

test('SDK v1 client (initialize handshake)', async () => {
  const { tap, params } = tappedParams();
  const client = new ClientV1({ name: 'ot-test-v1', version: '1.0.0' });
  await client.connect(new StdioV1(params));
  assert.equal(client.getServerVersion().name, 'ostreltessarodownloadmanager');
  await exercise(client);
  await client.close();
  const init = answersTo(tap, 'initialize');
  assert.equal(init.at(-1).result.protocolVersion, '2025-11-25');
  console.log(`v1 negotiated ${init.at(-1).result.protocolVersion}`);
});

test('SDK v2 client, legacy mode', async () => {
  const { tap, params } = tappedParams();
  const client = new ClientV2({ name: 'ot-test-v2', version: '2.0.0' });
  await client.connect(new StdioV2(params));
  await exercise(client);
  console.log(`v2 legacy negotiated ${client.getNegotiatedProtocolVersion()}`);
  assert.equal(client.getNegotiatedProtocolVersion(), '2025-11-25');
  await client.close();
  assert.ok(answersTo(tap, 'initialize').length >= 1);
});

test('SDK v2 client, 2026-07-28 mode', async () => {
  const { tap, params } = tappedParams();
  const client = new ClientV2({ name: 'ot-test-v2', version: '2.0.0' },
    { versionNegotiation: { mode: 'auto' } });
  await client.connect(new StdioV2(params));
  await exercise(client);
  console.log(`v2 auto negotiated ${client.getNegotiatedProtocolVersion()}`);
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  await client.close();
  const received = tap.received();
  assert.ok(received.some((m) => m.method === 'server/discover'));
  // Modern results carry what the revision requires.
  for (const answer of answersTo(tap, 'tools/call'))
    assert.equal(answer.result.resultType, 'complete');
  const list = answersTo(tap, 'tools/list').at(-1).result;
  assert.equal(list.ttlMs, 0);
  assert.equal(list.cacheScope, 'private');
});

const run = promisify(execFile);
const inspector = join(here, 'node_modules', '.bin', 'mcp-inspector');

for (const era of ['legacy', 'modern']) {
  test(`Inspector CLI --strict, ${era} era`, async () => {
    const home = mkdtempSync(join(tmpdir(), 'ot-inspector-'));
    const base = ['--cli', mcpExe, '-e', `KIV_DATA_DIR=${app.data}`, '--protocol-era', era];
    const opts = { env: { ...process.env, HOME: home }, timeout: 60000 };
    const listed = await run(inspector, [...base, '--strict', '--method', 'tools/list'], opts);
    assert.deepEqual(JSON.parse(listed.stdout).tools.map((t) => t.name), toolNames);
    const called = await run(inspector, [...base, '--method', 'tools/call', '--tool-name',
      'list_downloads', '--tool-args-json', '{"status":"queued"}', '--format', 'json'], opts);
    const result = JSON.parse(called.stdout).result;
    assert.equal(result.isError, false, called.stdout);
    assert.deepEqual(JSON.parse(result.content[0].text).downloads.map((d) => d.id), [1]);
  });
}
