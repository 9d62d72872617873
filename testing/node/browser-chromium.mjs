// Headless Chromium starts the host for the test extension and talks to it through native
// messaging, against the stand-in application.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import * as common from './browser-common.mjs';

const chromium = '/usr/lib/chromium/chromium';
const displayName = 'Google Chrome';
const storeId = fs.readFileSync(path.join(common.here, '..', 'extension-key', 'chromium-id.txt'), 'utf8').trim();

let world, browser, proc, relay, stranger, me;

// The test extension, and a copy of it without its key (so with an id of its own).
function extensions() {
    const ours = path.join(common.here, '..', 'extension-chromium');
    const other = path.join(world.root, 'extension-other');
    fs.cpSync(ours, other, { recursive: true });
    const manifest = JSON.parse(fs.readFileSync(path.join(other, 'manifest.json'), 'utf8'));
    delete manifest.key;
    fs.writeFileSync(path.join(other, 'manifest.json'), JSON.stringify(manifest));
    return [ours, other];
}

async function launch() {
    const profile = path.join(world.root, 'profile');
    common.placeManifest(path.join(profile, 'NativeMessagingHosts'), world.chromiumManifest);
    const args = [
        '--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--user-data-dir=${profile}`, '--remote-debugging-port=0',
        `--load-extension=${extensions().join(',')}`, 'about:blank',
    ];
    if (process.getuid?.() === 0)
        args.unshift('--no-sandbox');
    proc = spawn(chromium, args, { env: world.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (chunk) => (stderr = (stderr + chunk).slice(-4000)));
    const portFile = path.join(profile, 'DevToolsActivePort');
    const [port, wsPath] = await common
        .waitFor('Chromium to listen', () => {
            if (proc.exitCode !== null)
                throw new Error(`Chromium ended (${proc.exitCode}): ${stderr}`);
            const lines = fs.existsSync(portFile) ? fs.readFileSync(portFile, 'utf8').split('\n') : [];
            return lines.length >= 2 && lines[1] ? lines : null;
        }, 60000)
        .then((lines) => lines.map((l) => l.trim()));
    browser = await puppeteer.connect({ browserWSEndpoint: `ws://127.0.0.1:${port}${wsPath}` });
}

// The service worker of the loaded extension whose id passes `matches`.
async function worker(matches) {
    const target = await browser.waitForTarget(
        (t) => t.type() === 'service_worker' && matches(new URL(t.url()).host), { timeout: 60000 });
    return { id: new URL(target.url()).host, worker: await target.worker() };
}

const sendOne = (ext, message) =>
    ext.worker.evaluate((host, m) => globalThis.sendOne(host, m), common.hostName, message);
const sendOnPort = (ext, messages) =>
    ext.worker.evaluate((host, ms) => globalThis.sendOnPort(host, ms), common.hostName, messages);

describe('Chromium through the host', () => {
    before(async () => {
        world = common.makeWorld(common.options());
        await common.startStandin(world);
        await launch();
        relay = await worker((id) => id === storeId);
        stranger = await worker((id) => id !== storeId);
        me = await relay.worker.evaluate(() => globalThis.whoAmI());
    });

    after(async () => {
        await browser?.disconnect();
        if (proc && proc.exitCode === null) {
            const ended = new Promise((resolve) => proc.once('exit', resolve));
            proc.kill();
            await ended;
        }
        if (world) {
            await common.stopStandins(world);
            common.removeWorld(world);
        }
    });

    common.sharedTests({
        displayName,
        world: () => world,
        me: () => me,
        sendOne: (message) => sendOne(relay, message),
        sendOnPort: (messages) => sendOnPort(relay, messages),
    });


    test('an extension with another id is refused by the browser and by the host', async () => {
        assert.notEqual(stranger.id, storeId);
        const got = await sendOne(stranger, { hello: true });
        assert.deepEqual(got, { error: 'Access to the specified native messaging host is forbidden.' });
        const args = [`chrome-extension://${stranger.id}/`];
        assert.deepEqual(common.runHost(world, args), { status: 1, stdout: '', stderr: common.refusal(args) });
    });
});
