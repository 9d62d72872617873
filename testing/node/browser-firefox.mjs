// Headless Firefox starts the host for the test add-on and talks to it through native
// messaging, against the stand-in application.
//
// Add-on pages are out of the driver's reach, so the add-on's content script bridges a blank
// page that this driver serves on loopback to its background script.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import * as common from './browser-common.mjs';

const firefox = process.env.OT_FIREFOX ?? '/usr/bin/firefox-esr';
const displayName = 'Mozilla Firefox';
const ours = path.join(common.here, '..', 'extension-firefox');
const addonId = JSON.parse(fs.readFileSync(path.join(ours, 'manifest.json'), 'utf8'))
    .browser_specific_settings.gecko.id;
const otherId = 'tessaro-e2e-other@ostrel.lan';

let world, standin, browser, server, page, me;

// A copy of the test add-on under another id.
function otherAddon() {
    const other = path.join(world.root, 'addon-other');
    fs.cpSync(ours, other, { recursive: true });
    const manifest = JSON.parse(fs.readFileSync(path.join(other, 'manifest.json'), 'utf8'));
    manifest.browser_specific_settings.gecko.id = otherId;
    fs.writeFileSync(path.join(other, 'manifest.json'), JSON.stringify(manifest));
    return other;
}

async function servePage() {
    server = http.createServer((request, response) => {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end('<!doctype html><meta charset="utf-8"><title>relay</title>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return `http://127.0.0.1:${server.address().port}/`;
}

// One call to the relay of the add-on with this id, through the page.
const call = (to, name, ...args) =>
    page.evaluate((to, name, args) => new Promise((resolve) => {
        const n = Math.random();
        window.addEventListener('message', function answered(event) {
            if (event.data?.relayResult === n) {
                window.removeEventListener('message', answered);
                resolve(event.data.result);
            }
        });
        window.postMessage({ relayCall: n, to, name, args }, '*');
    }), to, name, args);

const sendOne = (to, message) => call(to, 'sendOne', common.hostName, message);
const sendOnPort = (to, messages) => call(to, 'sendOnPort', common.hostName, messages);

describe('Firefox through the host', () => {
    before(async () => {
        world = common.makeWorld(common.options());
        common.placeManifest(path.join(world.home, '.mozilla', 'native-messaging-hosts'), world.firefoxManifest);
        standin = await common.startStandin(world);
        const url = await servePage();
        browser = await puppeteer.launch({
            browser: 'firefox',
            executablePath: firefox,
            headless: true,
            userDataDir: path.join(world.root, 'profile'),
            env: world.env,
        });
        for (const dir of [ours, otherAddon()])
            await browser.installExtension(dir);
        page = (await browser.pages())[0] ?? (await browser.newPage());
        await page.goto(url);
        me = await common.waitFor('the add-on on the page', () =>
            Promise.race([call(addonId, 'whoAmI'), common.sleep(500)]));
    });

    after(async () => {
        await browser?.close();
        server?.close();
        if (world) {
            await common.stopStandins(world, standin);
            common.removeWorld(world);
        }
    });

    test('hello gets the settings, capture following the browser\'s own name', async () => {
        assert.match(me.userAgent, /Firefox\//);
        for (const c of common.helloCases(displayName)) {
            common.writeSettings(world, c.settings);
            const got = await sendOne(addonId, { hello: true, v: '1.0', userAgent: me.userAgent, brands: me.brands });
            assert.deepEqual(got, { reply: common.settingsReply(c.settings, c.captureOff) }, c.what);
        }
    });

    test('downloads the settings take reach the application; the others get options and a log line', async () => {
        common.writeSettings(world, common.settingsFor([[displayName, true]]));
        for (const c of common.downloadCases(displayName)) {
            const sent = common.requests(world).length;
            const logged = common.logLines(world).length;
            const got = await sendOne(addonId, {
                url: c.url, filename: c.filename, referrer: 'https://example.test/',
                userAgent: me.userAgent, brands: me.brands, size: 4096,
            });
            const added = common.requests(world).slice(sent);
            const lines = common.logLines(world).slice(logged);
            if (!c.reason) {
                assert.deepEqual(got, { reply: { ok: true } }, c.what);
                assert.equal(added.length, 1, c.what);
                assert.equal(added[0].url, c.url);
                assert.equal(added[0].user_agent, me.userAgent);
                assert.deepEqual(lines, [], c.what);
            } else {
                const [variant, code] = c.reason;
                assert.deepEqual(got, {
                    reply: { ok: false, error: `left to the browser by Options (${variant})`, why: 'options', declined: code },
                }, c.what);
                assert.deepEqual(added, [], c.what);
                assert.equal(lines.length, 1, c.what);
                assert.match(lines[0], common.logLinePattern(c.log), c.what);
            }
        }
    });

    test('with the application closed, a download starts it from app-path and is delivered', async () => {
        common.writeSettings(world, common.settingsFor([[displayName, true]]));
        await common.stopStandins(world, standin);
        standin = null;
        const started = common.starts(world).length;
        const url = 'https://example.test/files/later.zip';
        const got = await sendOne(addonId, { url, filename: 'later.zip', userAgent: me.userAgent, brands: me.brands });
        assert.deepEqual(got, { reply: { ok: true } });
        assert.equal(common.starts(world).length, started + 1);
        assert.equal(common.requests(world).at(-1).url, url);
    });

    test('an add-on with another id is refused by the browser and by the host', async () => {
        const got = await sendOne(otherId, { hello: true });
        assert.deepEqual(got, { error: `No such native application ${common.hostName}` });
        const args = [path.join(world.home, '.mozilla', 'native-messaging-hosts', `${common.hostName}.json`), otherId];
        assert.deepEqual(common.runHost(world, args), { status: 1, stdout: '', stderr: common.refusal(args) });
    });

    test('through connectNative a message over the limit gets too-large and the next is answered', async () => {
        const settings = common.settingsFor([[displayName, true]]);
        common.writeSettings(world, settings);
        const big = { hello: true, v: 'x'.repeat(common.frameLimit) };
        const length = Buffer.byteLength(JSON.stringify(big));
        const got = await sendOnPort(addonId, [big, { hello: true, userAgent: me.userAgent, brands: me.brands }]);
        assert.deepEqual(got, {
            replies: [
                { ok: false, error: `a message of ${length} bytes`, why: 'too-large' },
                common.settingsReply(settings),
            ],
        });
    });
});
