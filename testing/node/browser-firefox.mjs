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

const firefox = '/usr/bin/firefox-esr';
const displayName = 'Mozilla Firefox';
const ours = path.join(common.here, '..', 'extension-firefox');
const addonId = JSON.parse(fs.readFileSync(path.join(ours, 'manifest.json'), 'utf8'))
    .browser_specific_settings.gecko.id;
const otherId = 'tessaro-e2e-other@ostrel.lan';

let world, browser, server, page, me;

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
        await common.startStandin(world);
        const url = await servePage();
        browser = await puppeteer.launch({
            browser: 'firefox',
            executablePath: firefox,
            headless: true,
            userDataDir: path.join(world.root, 'profile'),
            timeout: 90000,
            env: world.env,
        });
        for (const dir of [ours, otherAddon()])
            await browser.installExtension(dir);
        page = (await browser.pages())[0] ?? (await browser.newPage());
        await page.goto(url);
        me = await common.waitFor('the add-on on the page', () =>
            Promise.race([call(addonId, 'whoAmI'), common.sleep(500)]), 60000);
    });

    after(async () => {
        await browser?.close();
        server?.close();
        if (world) {
            await common.stopStandins(world);
            common.removeWorld(world);
        }
    });

    common.sharedTests({
        displayName,
        world: () => world,
        me: () => me,
        sendOne: (message) => sendOne(addonId, message),
        sendOnPort: (messages) => sendOnPort(addonId, messages),
    });


    test('an add-on with another id is refused by the browser and by the host', async () => {
        const got = await sendOne(otherId, { hello: true });
        assert.deepEqual(got, { error: `No such native application ${common.hostName}` });
        const args = [path.join(world.home, '.mozilla', 'native-messaging-hosts', `${common.hostName}.json`), otherId];
        assert.deepEqual(common.runHost(world, args), { status: 1, stdout: '', stderr: common.refusal(args) });
    });
});
