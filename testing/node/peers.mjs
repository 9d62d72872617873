// Shared helpers of the Node tests: the built programs, a stand-in application on a temporary
// data folder, and a tap that records what the MCP server receives and sends.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const mcpExe = process.env.OT_MCP_EXE;
export const standinExe = process.env.OT_STANDIN_EXE;

export const downloads = [
  { id: 1, file: 'a.zip', url: 'http://h/a.zip', path: '/d/a.zip', status: 'Queued', size: null,
    downloaded: 0, speed: 0, added: null },
  { id: 2, file: 'b.iso', url: 'http://h/b.iso', path: '/d/b.iso', status: 'Downloading',
    size: 10, downloaded: 4, speed: 3, added: 'today' },
];

// A running stand-in on its own data folder, with the automation API on.
export async function startApp() {
  const data = mkdtempSync(join(tmpdir(), 'ot-node-'));
  writeFileSync(join(data, 'standin-api'), 'on\n');
  writeFileSync(join(data, 'standin-downloads.json'), JSON.stringify(downloads));
  const child = spawn(standinExe, [], {
    env: { ...process.env, KIV_DATA_DIR: data },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let i = 0; i < 200 && !existsSync(join(data, 'ipc.json')); i++) await sleep(50);
  if (!existsSync(join(data, 'ipc.json'))) throw new Error('the stand-in did not start');
  return {
    data,
    requests: () => readLines(join(data, 'standin-requests.log')).map((l) => JSON.parse(l)),
    setApi: (on) => writeFileSync(join(data, 'standin-api'), on ? 'on\n' : 'off\n'),
    script: (steps) => writeFileSync(join(data, 'standin-script'), steps),
    stop: () => {
      child.kill();
      rmSync(data, { recursive: true, force: true });
    },
  };
}

export function readLines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);
}

// The server run through a tap: every line it reads goes to `in.log`, every line it writes to
// `out.log` (each run appends).
export function tapped(data) {
  const inLog = join(data, 'mcp-in.log');
  const outLog = join(data, 'mcp-out.log');
  const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  return {
    command: '/bin/sh',
    args: ['-c', `tee -a ${q(inLog)} | ${q(mcpExe)} | tee -a ${q(outLog)}`],
    received: () => readLines(inLog).map((l) => JSON.parse(l)),
    sent: () => readLines(outLog).map((l) => JSON.parse(l)),
  };
}
