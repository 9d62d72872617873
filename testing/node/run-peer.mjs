// Runs one Node test peer, `node <arguments>`, once the npm modules it needs are installed.
// Without them it fails at once with one line that says what to do, in place of a module
// resolution trace (or of tests silently left out).
//
//   node run-peer.mjs <node arguments...>

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules'))) {
  console.error('testing/node/node_modules is missing: run scripts/setup');
  process.exit(1);
}

const peer = spawn(process.execPath, process.argv.slice(2), { stdio: 'inherit' });
// A test driver that stops this process stops the peer too.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.on(signal, () => peer.kill(signal));
peer.on('exit', (code) => process.exit(code ?? 1));
