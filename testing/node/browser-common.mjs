// What the real-browser tests of the host share: a scratch world with a copy of the built host
// registered by its own --register, the stand-in application on loopback with its own data
// folder, and the files the test reads back.
//
//   node browser-<family>.mjs --host=<built host> --standin=<built stand-in application>

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

export const hostName = 'com.ostreltessarodownloadmanager.host';
export const hostVersion = '0.5.1';
export const here = path.dirname(fileURLToPath(import.meta.url));
export const frameLimit = 1048576;

export function options() {
    const found = {};
    for (const arg of process.argv.slice(2)) {
        const m = /^--(host|standin)=(.+)$/.exec(arg);
        if (!m)
            throw new Error(`unknown argument ${arg}`);
        found[m[1]] = path.resolve(m[2]);
    }
    for (const name of ['host', 'standin'])
        if (!found[name])
            throw new Error(`--${name}=<path> is required`);
    return found;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, ms = 15000) {
    const end = Date.now() + ms;
    for (;;) {
        const value = await probe();
        if (value)
            return value;
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${what}`);
        await sleep(25);
    }
}

const readIfThere = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
const linesOf = (text) => text.split('\n').filter((line) => line !== '');

// A scratch folder with the host copied into host/, registered as --register does it (with a
// `reg` that does nothing first on PATH), and a data folder for the stand-in application.
export function makeWorld(opts) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ot-browser-'));
    const dirs = {};
    for (const name of ['host', 'data', 'home', 'tmp', 'stub'])
        fs.mkdirSync((dirs[name] = path.join(root, name)));
    const host = path.join(dirs.host, path.basename(opts.host));
    fs.copyFileSync(opts.host, host);
    fs.chmodSync(host, 0o755);
    const reg = path.join(dirs.stub, 'reg');
    fs.writeFileSync(reg, '#!/bin/sh\nexit 0\n');
    fs.chmodSync(reg, 0o755);
    execFileSync(host, ['--register'], {
        env: { ...process.env, PATH: `${dirs.stub}:${process.env.PATH}`, KIV_DATA_DIR: dirs.data },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    // A download that finds the application closed starts the stand-in through app-path.
    fs.writeFileSync(path.join(dirs.host, 'app-path'), `${opts.standin}\n`);
    return {
        root,
        ...dirs,
        hostExe: host,
        standinExe: opts.standin,
        chromiumManifest: fs.readFileSync(path.join(dirs.host, `${hostName}.json`), 'utf8'),
        firefoxManifest: fs.readFileSync(path.join(dirs.host, `${hostName}.firefox.json`), 'utf8'),
        // The environment the browser runs in, which reaches the host and what it starts.
        env: {
            ...process.env,
            HOME: dirs.home,
            TMPDIR: dirs.tmp,
            XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
            XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
            KIV_DATA_DIR: dirs.data,
        },
    };
}

export function placeManifest(folder, text) {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `${hostName}.json`), text);
}

export function writeSettings(world, settings) {
    fs.writeFileSync(path.join(world.data, 'downloads.json'), JSON.stringify({ downloads: [], settings }));
}

// The stand-in application, running once its channel file is there; kept in world.standin.
export async function startStandin(world) {
    const channel = path.join(world.data, 'ipc.json');
    fs.rmSync(channel, { force: true });
    const child = spawn(world.standinExe, [], {
        env: { ...process.env, KIV_DATA_DIR: world.data },
        stdio: 'ignore',
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    world.standin = { child, exited };
    await waitFor('the stand-in application', () => fs.existsSync(channel));
}

// Ends every stand-in application serving this data folder (also those the host started) and
// leaves no channel file behind.
export async function stopStandins(world) {
    fs.writeFileSync(path.join(world.data, 'standin-stop'), '');
    await world.standin?.exited;
    world.standin = null;
    await sleep(150);
    fs.rmSync(path.join(world.data, 'standin-stop'), { force: true });
    fs.rmSync(path.join(world.data, 'ipc.json'), { force: true });
}

// The request lines the stand-in application received, parsed.
export const requests = (world) =>
    linesOf(readIfThere(path.join(world.data, 'standin-requests.log'))).map((line) => JSON.parse(line));
export const starts = (world) => linesOf(readIfThere(path.join(world.data, 'standin-starts.log')));
export const logLines = (world) => linesOf(readIfThere(path.join(world.data, 'logs', 'kiv.log')));

export const logLinePattern = (message) =>
    new RegExp(`^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO nmhost kiv_nmhost: ${
        message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

// The host started by hand, as a browser would start it, with nothing on its input.
export function runHost(world, args) {
    const run = spawnSync(world.hostExe, args, { env: world.env, input: '', encoding: 'utf8' });
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export const refusal = (args) =>
    `ostreltessarodownloadmanager-nmhost: refusing caller [${args.map((a) => JSON.stringify(a)).join(', ')}]: ` +
    'not the Ostrel Tessaro Download Manager extension\n';

// The settings the tests write, and the settings reply the host should build from them.
export function settingsFor(browsers, advancedIntegration = true) {
    return {
        advanced_integration: advancedIntegration,
        browsers,
        auto_types: 'ZIP ISO R0*',
        excluded_sites: '*.kept.test',
        excluded_addresses: ['example.test/left/*'],
        capture_opened: false,
        capture_min_kb: 0,
    };
}

export function settingsReply(settings, captureOff) {
    const reply = {
        ok: true,
        version: hostVersion,
        types: settings.auto_types,
        capture: captureOff === undefined,
        excludedSites: settings.excluded_sites,
        excludedAddresses: settings.excluded_addresses,
        opened: settings.capture_opened,
        minKb: settings.capture_min_kb,
    };
    if (captureOff !== undefined)
        reply.captureOff = captureOff;
    return reply;
}

// The hello cases: the browser's own display name ticked, unticked, another one unticked, and
// integration switched off.
export function helloCases(name) {
    return [
        { what: `${name} ticked`, settings: settingsFor([[name, true]]) },
        { what: `${name} unticked`, settings: settingsFor([[name, false]]), captureOff: 'browser' },
        {
            what: 'another browser unticked',
            settings: settingsFor([['Microsoft Edge', false], [name, true]]),
        },
        {
            what: 'integration off',
            settings: settingsFor([[name, true]], false),
            captureOff: 'integration-off',
        },
    ];
}

// Downloads the settings of settingsFor take, and ones they leave to the browser.
export function downloadCases(name) {
    const keeps = (what, why) => `browser integration: ${name} keeps ${what}: ${why}`;
    return [
        { what: 'taken', url: 'https://example.test/files/setup.zip', filename: 'setup.zip' },
        {
            what: 'left for its type',
            url: 'https://example.test/files/notes.txt',
            filename: 'notes.txt',
            reason: ['FileType', 'file-type'],
            log: keeps('notes.txt from example.test', "its type isn't in Options > File types"),
        },
        {
            what: 'left for its site',
            url: 'https://cdn.kept.test/disk.iso',
            filename: 'disk.iso',
            reason: ['Site', 'site'],
            log: keeps(
                'disk.iso from cdn.kept.test',
                "its site is in Options > File types > Don't start downloading automatically from the following sites"),
        },
    ];
}

export function removeWorld(world) {
    fs.rmSync(world.root, { recursive: true, force: true });
}

// The cases both browser families must show. `b` gives the browser's display name, the world,
// what the browser says about itself (`me`), and the extension's two ways to reach the host.
export function sharedTests(b) {
    const about = () => ({ userAgent: b.me().userAgent, brands: b.me().brands });

    test("hello gets the settings, capture following the browser's own name", async () => {
        for (const c of helloCases(b.displayName)) {
            writeSettings(b.world(), c.settings);
            const got = await b.sendOne({ hello: true, v: '1.0', ...about() });
            assert.deepEqual(got, { reply: settingsReply(c.settings, c.captureOff) }, c.what);
        }
    });

    test('downloads the settings take reach the application; the others get options and a log line', async () => {
        const world = b.world();
        writeSettings(world, settingsFor([[b.displayName, true]]));
        for (const c of downloadCases(b.displayName)) {
            const sent = requests(world).length;
            const logged = logLines(world).length;
            const got = await b.sendOne({
                url: c.url, filename: c.filename, referrer: 'https://example.test/', size: 4096, ...about(),
            });
            const added = requests(world).slice(sent);
            const lines = logLines(world).slice(logged);
            if (!c.reason) {
                assert.deepEqual(got, { reply: { ok: true } }, c.what);
                assert.equal(added.length, 1, c.what);
                const { url, name, referer, size, user_agent } = added[0];
                assert.deepEqual(
                    { url, name, referer, size, user_agent },
                    { url: c.url, name: c.filename, referer: 'https://example.test/', size: 4096, user_agent: b.me().userAgent },
                    c.what);
                assert.deepEqual(lines, [], c.what);
            } else {
                const [variant, code] = c.reason;
                assert.deepEqual(got, {
                    reply: { ok: false, error: `left to the browser by Options (${variant})`, why: 'options', declined: code },
                }, c.what);
                assert.deepEqual(added, [], c.what);
                assert.equal(lines.length, 1, c.what);
                assert.match(lines[0], logLinePattern(c.log), c.what);
            }
        }
    });

    test('with the application closed, a download starts it from app-path and is delivered', async () => {
        const world = b.world();
        writeSettings(world, settingsFor([[b.displayName, true]]));
        await stopStandins(world);
        const started = starts(world).length;
        const url = 'https://example.test/files/later.zip';
        const got = await b.sendOne({ url, filename: 'later.zip', ...about() });
        assert.deepEqual(got, { reply: { ok: true } });
        assert.equal(starts(world).length, started + 1);
        assert.equal(requests(world).at(-1).url, url);
    });

    test('through connectNative a message over the limit gets too-large and the next is answered', async () => {
        const settings = settingsFor([[b.displayName, true]]);
        writeSettings(b.world(), settings);
        const big = { hello: true, v: 'x'.repeat(frameLimit) };
        const length = Buffer.byteLength(JSON.stringify(big));
        const got = await b.sendOnPort([big, { hello: true, ...about() }]);
        assert.deepEqual(got, {
            replies: [{ ok: false, error: `a message of ${length} bytes`, why: 'too-large' }, settingsReply(settings)],
        });
    });
}
