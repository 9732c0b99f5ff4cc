// The browser edition in a real, headless Chromium (the system's), driven
// as a user drives it: on ?simulate, and through a stand-in for
// navigator.usb. What the simulated devices hold afterwards, and every
// message the page shows, are compared with a run of the Linux kalvi-cli
// on the same file.
//
//   node browser_tests.mjs --site DIR --stand-in DIR --cli KALVI_CLI --data DIR --work DIR [--screenshots DIR]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../../scripts/serve-web.mjs';
import { readBehaviours, runBehaviour } from './window_behaviours.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const need of ['site', 'stand-in', 'cli', 'data', 'work'])
  if (!args[need]) throw new Error(`browser_tests.mjs: --${need} is missing`);
const only = process.env.KALVI_WEB_TEST_FILTER ? new RegExp(process.env.KALVI_WEB_TEST_FILTER) : null;

const IDC = { BTN_UPDATE: 1001, CHK_REPAIR: 1003, RADIO_BOX: 1004, RADIO_ESC: 1005, LED_BOX_ON: 1007, LED_ESC_ON: 1008, LED_BOX_OFF: 1010, LED_ESC_OFF: 1011, PROCESS: 1012 };
const BOX_DONE = 'Successfully Loaded Image';
const ESC_DONE = 'Update Successfull!';
const standInSource = fs.readFileSync(path.join(here, 'usb_stand_in.js'), 'utf8');
const work = args.work;
fs.mkdirSync(work, { recursive: true });

// ---- files: the good ones, and a table of files every front end refuses ----
function hexRecord(address, type, bytes) {
  const all = [bytes.length, (address >> 8) & 0xff, address & 0xff, type, ...bytes];
  const sum = (0x100 - (all.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  return ':' + [...all, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
}
function updateFile(records) {
  const lines = [];
  for (let r = 0; r < records; ++r) lines.push(hexRecord((r * 16) & 0xffff, 0, Array.from({ length: 16 }, (_, i) => (r * 7 + i) & 0xff)));
  return lines.concat(':00000001FF').join('\r\n') + '\r\n';
}
const goodHex = path.join(args.data, 'full-64k.hex');
const goodQx = path.join(work, 'fw.qx');
fs.writeFileSync(goodQx, updateFile(40));
const fullHex = fs.readFileSync(goodHex, 'utf8');
const firstLine = fullHex.split(/\r?\n/)[0];
const refused = [
  ['box-update', 'empty.hex', ''],
  ['box-update', 'bad-checksum.hex', firstLine.slice(0, -2) + (firstLine.slice(-2) === '00' ? '01' : '00') + '\r\n:00000001FF\r\n'],
  ['box-update', 'not-hex.hex', 'this is not a HEX file\r\n'],
  ['box-update', 'short-record.hex', ':10000000\r\n:00000001FF\r\n'],
  ['box-update', 'no-colon.hex', firstLine.slice(1) + '\r\n:00000001FF\r\n'],
  ['box-update', 'binary.hex', Buffer.from([0, 1, 2, 0xff, 0xfe, 0x3a, 0x0a])],
  ['esc-update', 'empty.qx', ''],
  ['esc-update', 'bad-checksum.qx', hexRecord(0, 0, [1, 2, 3, 4]).slice(0, -2) + '00\r\n:00000001FF\r\n'],
  ['esc-update', 'garbage.qx', 'garbage\r\n'],
];
// More files of the same kind, where a run gives them: each NAME.hex is
// tried on the box, each NAME.qx on the ESC.
if (process.env.KALVI_WEB_EXTRA_FILES) {
  for (const name of fs.readdirSync(process.env.KALVI_WEB_EXTRA_FILES).sort()) {
    const road = name.endsWith('.qx') ? 'esc-update' : name.endsWith('.hex') ? 'box-update' : null;
    if (road) refused.push([road, name, fs.readFileSync(path.join(process.env.KALVI_WEB_EXTRA_FILES, name))]);
  }
}

// ---- the reference: the Linux kalvi-cli on the same file ----
// Its message lines are "CAPTION: TEXT", details indented beneath.
function reference(road, file, dumpDir, language) {
  fs.mkdirSync(dumpDir, { recursive: true });
  const env = { ...process.env, LANGUAGE: language || '', LC_ALL: '', LC_MESSAGES: '', LANG: language ? 'C.UTF-8' : 'C' };
  const run = spawnSync(args.cli, ['--simulate', '--yes', '--sim-dump', dumpDir, road, file], { encoding: 'utf8', env });
  const messages = [];
  for (const line of run.stderr.split('\n')) {
    const m = /^(kalvi-cli|Kalvi): (.*)$/.exec(line);
    if (m && !/^\d+%$/.test(m[2])) messages.push({ text: m[2], details: '' });
    else if (line.startsWith('  ') && messages.length) messages[messages.length - 1].details = line.slice(2);
  }
  return { status: run.status, messages, stderr: run.stderr };
}

// ---- the browser ----
const server = await serve(0, [['/stand-in/', args['stand-in']], ['/', args.site]]);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({
  executablePath: process.env.KALVI_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
});

// early: a message box shown as the window starts may come before ready.
async function openPage(query, standIn, viewport, languages, early) {
  const page = await browser.newPage();
  if (languages) await page.evaluateOnNewDocument((l) => { Object.defineProperty(Navigator.prototype, 'languages', { get: () => l }); }, languages);
  await page.setViewport(viewport || { width: 660, height: 420 });
  page.touch = !!(viewport && viewport.hasTouch);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  if (standIn !== undefined) await page.evaluateOnNewDocument(`(${standInSource})(${JSON.stringify(standIn)})`);
  await page.goto(`${origin}/${query}`);
  await page.waitForFunction((e) => document.body.dataset.state === 'ready' || (e && document.querySelector('dialog[open]')),
                              { timeout: 20000 }, !!early);
  return page;
}
const visible = (page, id) => page.$eval(`[data-control="${id}"]`, (e) => !e.hidden);
async function waitVisible(page, id, timeout = 15000) {
  await page.waitForFunction((i) => { const e = document.querySelector(`[data-control="${i}"]`); return e && !e.hidden; }, { timeout }, id);
}
// A page opened with touch is tapped, as a finger would.
async function click(page, id) {
  if (page.touch) await page.tap(`[data-control="${id}"]`);
  else await page.click(`[data-control="${id}"]`);
}
// Clicks UPDATE and plays the user: the file goes into the file choice,
// every question is answered with its first button (yes, as --yes does).
// Returns the messages shown and the progress text once the controller
// is back at the top level with no dialog open.
// midway, when given, runs once when the progress bar has passed 30 %.
async function update(page, file, midway) {
  await click(page, IDC.BTN_UPDATE);
  const clicked = Number(await page.evaluate(() => document.body.dataset.lastClick));
  const messages = [];
  for (;;) {
    const state = await page.waitForFunction((n, progressId, watch) => {
      const d = document.querySelector('dialog[open]');
      if (d) return d.className;
      if (watch) {
        const c = document.querySelector(`[data-control="${progressId}"]`);
        const [now, low, high] = ['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((a) => Number(c.getAttribute(a)));
        if (high > low && (now - low) / (high - low) > 0.3) return 'midway';
      }
      return Number(document.body.dataset.finished) >= n && document.body.dataset.idle === '1' ? 'done' : false;
    }, { timeout: 120000, polling: 20 }, clicked, IDC.PROCESS, !!midway).then((h) => h.jsonValue());
    if (state === 'done') break;
    if (state === 'midway') {
      const run = midway;
      midway = null;
      await run();
      continue;
    }
    // Each dialog is waited out by itself: another may open at once.
    const dialog = await page.$('dialog[open]');
    if (state === 'file-choice') {
      const input = await dialog.$('input[type=file]');
      await input.uploadFile(file);
    } else if (state === 'message') {
      messages.push(await dialog.evaluate((d) => ({
        text: d.querySelector('.text').textContent,
        details: d.querySelector('.details') ? d.querySelector('.details').textContent : '',
      })));
      await (await dialog.$('.buttons button')).click();
    }
    if (state === 'file-choice' || state === 'message') {
      await page.waitForFunction((d) => !d.open, { timeout: 10000 }, dialog);
    } else {
      throw new Error(`unexpected dialog ${state}`);
    }
  }
  const text = await page.$eval(`[data-control="${IDC.PROCESS}"]`, (c) => c.dataset.text || '');
  return { messages, text };
}
async function selectRoad(page, road) {
  const radio = road === 'box-update' ? IDC.RADIO_BOX : IDC.RADIO_ESC;
  await click(page, radio);
  // Lit, and the dark picture gone: until the first poll both show.
  const [lit, dark] = road === 'box-update' ? [IDC.LED_BOX_ON, IDC.LED_BOX_OFF] : [IDC.LED_ESC_ON, IDC.LED_ESC_OFF];
  await page.waitForFunction((l, d) => !document.querySelector(`[data-control="${l}"]`).hidden &&
    document.querySelector(`[data-control="${d}"]`).hidden, { timeout: 15000 }, lit, dark);
}
function pageDump(page) {
  return page.evaluate(() => {
    try { Module.FS.mkdir('/dump'); } catch (e) { /* there */ }
    if (!Module._kalvi_sim_dump()) return null;
    return { box: Array.from(Module.FS.readFile('/dump/box-flash.bin')), esc: Array.from(Module.FS.readFile('/dump/esc-received.bin')) };
  });
}
function sameBytes(what, got, file) {
  const want = fs.readFileSync(file);
  if (!got || Buffer.compare(Buffer.from(got), want) !== 0)
    throw new Error(`${what}: ${got ? got.length : 'no'} bytes differ from the Linux run's ${want.length} (${path.basename(file)})`);
}
function sameMessages(what, got, want) {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) throw new Error(`${what}: the page showed ${g}, the Linux kalvi-cli ${w}`);
}
function assert(ok, text) {
  if (!ok) throw new Error(text);
}

// ---- the cases ----
const roads = [
  ['box-update', goodHex, BOX_DONE],
  ['esc-update', goodQx, ESC_DONE],
];
const cases = [];

for (const [road, file, done] of roads) {
  cases.push([`?simulate: ${road} byte-exact with the Linux run`, async () => {
    const ref = reference(road, file, path.join(work, `ref-${road}`));
    assert(ref.status === 0, `the Linux kalvi-cli failed: ${ref.stderr}`);
    const page = await openPage('?simulate');
    await selectRoad(page, road);
    const result = await update(page, file);
    assert(result.text === done, `progress says "${result.text}"`);
    sameMessages('messages', result.messages, ref.messages);
    const dump = await pageDump(page);
    sameBytes('box flash', dump && dump.box, path.join(work, `ref-${road}`, 'box-flash.bin'));
    sameBytes('ESC records', dump && dump.esc, path.join(work, `ref-${road}`, 'esc-received.bin'));
    // The keyboard still reaches the window.
    assert(await page.evaluate(() => document.getElementById('kalvi-window').contains(document.activeElement)), 'the focus was lost after the update');
    if (args.screenshots && road === 'box-update') await (await page.$('#kalvi-window')).screenshot({ path: path.join(args.screenshots, 'web-window.png') });
    assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
    await page.close();
  }]);
}

cases.push(['?simulate: refused files show the same messages as kalvi-cli', async () => {
  const failures = [];
  for (const [road, name, content] of refused) {
    const file = path.join(work, 'refused', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    const ref = reference(road, file, path.join(work, 'ref-refused'));
    const page = await openPage('?simulate');
    await selectRoad(page, road);
    const result = await update(page, file);
    if (!result.messages.length) failures.push(`${name}: no message`);
    if (JSON.stringify(result.messages) !== JSON.stringify(ref.messages))
      failures.push(`${name}: the page showed ${JSON.stringify(result.messages)}, kalvi-cli ${JSON.stringify(ref.messages)}`);
    if (result.text === BOX_DONE || result.text === ESC_DONE) failures.push(`${name}: reported success`);
    if (page.errors.length) failures.push(`${name}: page errors ${page.errors.join('; ')}`);
    await page.close();
  }
  assert(!failures.length, failures.join('\n'));
}]);

// Through the stand-in: the page's real WebUSB code, packet by packet.
async function standInPage(settings) {
  const page = await openPage('', settings);
  await page.click('#choose-box');
  return page;
}
function standInLog(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__usbStandIn.log)));
}
function standInDump(page) {
  return page.evaluate(() => window.__usbStandIn.dump('/dump'));
}
const packetFaults = [
  ['plain packets', { latencyMs: 1 }],
  ['zero-length packets after whole-packet answers and a stall on IN', { latencyMs: 1, zeroLengthAfterFullReplies: true, stallInOnTransfer: 5 }],
];
for (const [road, file, done] of roads) {
  for (const [faultName, settings] of packetFaults) {
    cases.push([`WebUSB stand-in, ${faultName}: ${road} byte-exact`, async () => {
      const page = await standInPage(settings);
      await selectRoad(page, road);
      const result = await update(page, file);
      assert(result.text === done, `progress says "${result.text}" after ${JSON.stringify(result.messages)}`);
      const ref = reference(road, file, path.join(work, `ref-${road}`));
      sameMessages('messages', result.messages, ref.messages);
      const dump = await standInDump(page);
      sameBytes('box flash', dump && dump.box, path.join(work, `ref-${road}`, 'box-flash.bin'));
      sameBytes('ESC records', dump && dump.esc, path.join(work, `ref-${road}`, 'esc-received.bin'));
      const log = await standInLog(page);
      // Opening claims, flushes and clears to send, as the libusb layer does.
      const opening = log.control.slice(0, 2).map((c) => `${c.requestType}/${c.recipient} ${c.request}:${c.value}`);
      assert(JSON.stringify(opening) === JSON.stringify(['vendor/interface 2:1', 'vendor/interface 2:2']), `open requests ${JSON.stringify(opening)}`);
      // Every write of whole packets is closed by a zero-length one: the
      // device saw exactly as many writes as the page made.
      const whole = log.transfersOut.filter((n) => n > 0 && n % 64 === 0).length;
      const zero = log.transfersOut.filter((n) => n === 0).length;
      assert(whole === zero, `${whole} writes of whole packets, ${zero} zero-length packets`);
      assert(log.packetsOut.every((n) => n <= 64) && log.packetsIn.every((n) => n <= 64), 'a packet over 64 bytes');
      if (settings.stallInOnTransfer) assert(log.events.includes('clear-halt-in-1'), 'the stalled IN endpoint was never cleared');
      if (settings.zeroLengthAfterFullReplies) assert(log.packetsIn.includes(0) || !log.packetsIn.some((n) => n === 64), 'no zero-length packet came in');
      assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
      await page.close();
    }]);
  }
}

cases.push(['WebUSB stand-in: the box pulled during a write', async () => {
  // The 40th OUT transfer falls in the middle of the box's pages.
  const page = await standInPage({ latencyMs: 1, unplugOnWrite: 40 });
  await selectRoad(page, 'box-update');
  const result = await update(page, goodHex);
  assert(result.text !== BOX_DONE, 'reported success');
  // The core's own account of a write that failed mid-image.
  assert(result.messages.length === 2 && /^Error Writing Page \d+$/.test(result.messages[0].text) &&
         /^Failed to Load Image Properly/.test(result.messages[1].text), `messages ${JSON.stringify(result.messages)}`);
  await waitVisible(page, IDC.LED_BOX_OFF);
  const log = await standInLog(page);
  assert(log.events.includes('unplug'), 'never pulled');
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

// A page that may refuse to start, with a box granted on an earlier visit
// behind the stand-in: what it shows once it has settled for settleMs, and
// what it did with USB.
async function pageThatMayNotStart(url, settleMs) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.evaluateOnNewDocument(`(${standInSource})(${JSON.stringify({ grantedBefore: true })})`);
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 20000 });
  await new Promise((r) => setTimeout(r, settleMs));
  const seen = await page.evaluate(() => ({
    state: document.body.dataset.state,
    notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
    chooser: !document.getElementById('choose-box').hidden,
    window: !document.getElementById('kalvi-window').hidden,
    log: JSON.parse(JSON.stringify(window.__usbStandIn.log)),
  }));
  return { page, seen };
}
// A page asked to simulate, or asked anything it does not understand,
// starts nothing: a box granted on an earlier visit is never reached.
const refusedAddresses = ['?simulate&sim-latency=2000', '?simulte', '?sim-latency=3', '?simulate=1', '?simulate&sim-fault=nonsense'];
cases.push(['an address not understood starts nothing and touches no USB device', async () => {
  const failures = [];
  for (const query of refusedAddresses) {
    // Time for a poll, had one been started.
    const { page, seen } = await pageThatMayNotStart(`${origin}/${query}`, 1500);
    if (seen.state !== 'stopped') failures.push(`${query}: the page is ${seen.state}`);
    if (!/not understood/.test(seen.notice)) failures.push(`${query}: notice "${seen.notice}"`);
    if (seen.chooser || seen.window) failures.push(`${query}: the chooser or the window is offered`);
    if (seen.log.getDevices || seen.log.events.length) failures.push(`${query}: USB was used: ${JSON.stringify(seen.log.events)}, ${seen.log.getDevices} counts`);
    if (page.errors.length) failures.push(`${query}: page errors ${page.errors.join('; ')}`);
    await page.close();
  }
  assert(!failures.length, failures.join('\n'));
}]);

// The vendor's USB-serial bridges are never taken for boxes, in the
// chooser or among the devices granted before; an older box under another
// product id with a vendor-specific interface still is.
const vendorDevices = [
  [0xea60, false], [0xea63, false], [0xea70, false], [0xea71, false], [0xea7a, false], [0xea7b, false], [0xea62, true],
];
cases.push(['WebUSB stand-in: the vendor\'s bridges stay out, an old box is taken', async () => {
  const failures = [];
  for (const [productId, box] of vendorDevices) {
    const name = productId.toString(16).toUpperCase();
    for (const grantedBefore of [false, true]) {
      const page = await standInPage({ productId, grantedBefore });
      // A poll or two.
      if (box) await page.waitForSelector('dialog[open]', { timeout: 5000 }).catch(() => {});
      else await new Promise((r) => setTimeout(r, 1500));
      const log = await standInLog(page);
      const offered = log.events.includes('request-device:true');
      // A box under another product id is told to update its firmware.
      const message = await page.evaluate(() => { const d = document.querySelector('dialog[open] .text'); return d ? d.textContent : ''; });
      const taken = /firmware version is too low/.test(message);
      if (!grantedBefore && offered !== box) failures.push(`10C4:${name}: ${offered ? '' : 'not '}offered by the chooser`);
      if (taken !== box) failures.push(`10C4:${name}${grantedBefore ? ' granted before' : ''}: ${taken ? '' : 'not '}taken for a box`);
      if (!box && (log.events.includes('open') || message)) failures.push(`10C4:${name}: opened, or a message "${message}"`);
      await page.close();
    }
  }
  assert(!failures.length, failures.join('\n'));
}]);

cases.push(['WebUSB stand-in: nothing of a write given up on reaches the box later', async () => {
  // The 40th OUT transfer is held past the write's time-out.
  const page = await standInPage({ latencyMs: 1, holdOutTransfer: 40, holdOutMs: 2600 });
  await selectRoad(page, 'box-update');
  const result = await update(page, goodHex);
  assert(result.text !== BOX_DONE, 'reported success');
  assert(result.messages.length && /^Error Writing Page \d+$/.test(result.messages[0].text), `messages ${JSON.stringify(result.messages)}`);
  // Past the moment the held transfer would have gone through.
  await new Promise((r) => setTimeout(r, 3000));
  const log = await standInLog(page);
  assert(log.events.includes('out-held'), 'no transfer was held');
  assert(!log.events.includes('held-out-delivered'), 'the write reported lost reached the box afterwards');
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

cases.push(['WebUSB stand-in: a box that answers no vendor request is asked once', async () => {
  const page = await standInPage({ latencyMs: 1, controlSilent: true });
  await selectRoad(page, 'box-update');
  const result = await update(page, goodHex);
  assert(result.text === BOX_DONE, `progress says "${result.text}" after ${JSON.stringify(result.messages)}`);
  const dump = await standInDump(page);
  const ref = reference('box-update', goodHex, path.join(work, 'ref-box-update'));
  sameMessages('messages', result.messages, ref.messages);
  sameBytes('box flash', dump && dump.box, path.join(work, 'ref-box-update', 'box-flash.bin'));
  const log = await standInLog(page);
  assert(log.control.length === 1, `${log.control.length} control requests sent`);
  assert(log.controlPending === 0, `${log.controlPending} control requests still pending`);
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

// Each write waits at most its time-out: once it is done, nothing of that
// wait is left to wake the page (hundreds of timers a second otherwise).
cases.push(['WebUSB stand-in: a write that is done leaves no timer behind', async () => {
  const page = await standInPage({ latencyMs: 1 });
  // The page's timers from here on, counted as they start and end.
  await page.evaluate(() => {
    const pending = new Set();
    const set = window.setTimeout, clear = window.clearTimeout;
    window.setTimeout = (fn, ms, ...rest) => {
      const id = set((...a) => { pending.delete(id); if (typeof fn === 'function') fn(...a); }, ms, ...rest);
      if (ms >= 1000) pending.add(id);
      return id;
    };
    window.clearTimeout = (id) => { pending.delete(id); clear(id); };
    window.longTimers = () => pending.size;
  });
  await selectRoad(page, 'box-update');
  const result = await update(page, goodHex);
  assert(result.text === BOX_DONE, `progress says "${result.text}"`);
  const left = await page.evaluate(() => window.longTimers());
  assert(left < 10, `${left} timers of a second or more still pending after the update`);
  await page.close();
}]);

cases.push(['WebUSB stand-in: leaving the page during an update asks first', async () => {
  const page = await standInPage({ latencyMs: 3 });
  await selectRoad(page, 'box-update');
  let asked = 0;
  page.on('dialog', async (d) => {
    if (d.type() === 'beforeunload') {
      asked += 1;
      await d.dismiss();
    }
  });
  const result = await update(page, goodHex, async () => {
    await page.reload({ timeout: 3000 }).catch(() => { /* stayed, as answered */ });
  });
  assert(asked === 1, `asked ${asked} times`);
  assert(result.text === BOX_DONE, `progress says "${result.text}" after ${JSON.stringify(result.messages)}`);
  // Once the update is over, the page leaves without a question.
  await page.reload({ timeout: 20000 });
  assert(asked === 1, 'asked again after the update');
  await page.close();
}]);

cases.push(['?simulate: a huge file is refused as kalvi-cli refuses it, and never read whole', async () => {
  const file = path.join(work, 'huge', 'huge.qx');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, ':00000001FF\r\n');
  fs.truncateSync(file, 64 << 20);  // sparse: no room on disk
  const ref = reference('esc-update', file, path.join(work, 'ref-huge'));
  const page = await openPage('?simulate');
  await selectRoad(page, 'esc-update');
  const result = await update(page, file);
  // The message names the file: the page knows it by the name it was given.
  const named = JSON.parse(JSON.stringify(ref.messages).split(file).join(`/chosen/${path.basename(file)}`));
  sameMessages('messages', result.messages, named);
  const stored = await page.evaluate(() => Module.FS.readdir('/chosen').filter((n) => n !== '.' && n !== '..')
    .map((n) => Module.FS.stat(`/chosen/${n}`).size));
  assert(stored.length === 1 && stored[0] <= (16 << 20) + 1, `the page holds ${stored} bytes of it`);
  await page.close();
}]);

cases.push(['serve-web.mjs: no symbolic links out of its folder, no dot-files', async () => {
  const root = path.join(work, 'served');
  const outside = path.join(work, 'outside');
  fs.mkdirSync(path.join(root, 'sub'), { recursive: true });
  fs.mkdirSync(path.join(root, '.git'), { recursive: true });
  fs.mkdirSync(outside, { recursive: true });
  fs.writeFileSync(path.join(root, 'index.html'), 'page');
  fs.writeFileSync(path.join(root, 'sub', 'a.js'), 'a');
  fs.writeFileSync(path.join(root, '.env'), 'secret');
  fs.writeFileSync(path.join(root, '.git', 'config'), 'secret');
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
  fs.mkdirSync(path.join(outside, 'dir'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'dir', 'index.html'), 'secret');
  for (const [link, target] of [['link.txt', path.join(outside, 'secret.txt')], ['linkdir', path.join(outside, 'dir')],
                                ['inside.js', path.join(root, 'sub', 'a.js')]])
    if (!fs.existsSync(path.join(root, link))) fs.symlinkSync(target, path.join(root, link));
  const s = await serve(0, [['/', root]]);
  const base = `http://127.0.0.1:${s.address().port}`;
  const expect = [['/', 200], ['/sub/a.js', 200], ['/inside.js', 200], ['/.env', 404], ['/.git/config', 404],
                  ['/sub/../.env', 404], ['/%2e%65nv', 404], ['/link.txt', 404], ['/linkdir/', 404], ['/linkdir/index.html', 404]];
  const failures = [];
  try {
    for (const [address, status] of expect) {
      const r = await fetch(base + address);
      const body = await r.text();
      if (r.status !== status || body.includes('secret')) failures.push(`${address}: ${r.status}`);
    }
  } finally {
    s.close();
  }
  assert(!failures.length, failures.join('\n'));
}]);

cases.push(['the site runs under a strict Content-Security-Policy', async () => {
  const response = await fetch(`${origin}/`);
  const policy = response.headers.get('content-security-policy') || '';
  assert(/script-src 'self' 'wasm-unsafe-eval'/.test(policy) && !/unsafe-inline/.test(policy), `policy: ${policy}`);
  const page = await browser.newPage();
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  assert(!(await page.$eval('#choose-box', (e) => e.hidden)), 'no "Choose the program box..." under the policy');
  // Isolated, so that the program's worker shares its memory with the page.
  assert(await page.evaluate(() => window.crossOriginIsolated), 'the page is not cross-origin isolated');
  const violations = await page.evaluate(() => window.__violations);
  assert(!violations.length && !page.errors.length, `violations ${JSON.stringify(violations)}, errors ${page.errors.join('; ')}`);
  await page.close();
}]);

// A host that does not isolate the page: the program cannot share its
// memory with a worker there, so nothing starts, and the page says what
// the host has to send; no USB device is touched.
cases.push(['a server without cross-origin isolation: the page says what to send, nothing starts', async () => {
  const { HEADERS } = await import('../../scripts/serve-web.mjs');
  const headers = { ...HEADERS };
  delete headers['Cross-Origin-Opener-Policy'];
  delete headers['Cross-Origin-Embedder-Policy'];
  const own = await serve(0, [['/', args.site]], headers);
  try {
    const { page, seen } = await pageThatMayNotStart(`http://127.0.0.1:${own.address().port}/`, 1000);
    assert(seen.state === 'stopped' && !seen.window, `the page is ${seen.state}`);
    assert(/Cross-Origin-Opener-Policy: same-origin/.test(seen.notice) && /Cross-Origin-Embedder-Policy: require-corp/.test(seen.notice),
      `notice "${seen.notice}"`);
    assert(!seen.log.getDevices && !seen.log.events.length, `USB was used: ${JSON.stringify(seen.log)}`);
    assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
    await page.close();
  } finally {
    own.close();
  }
}]);

cases.push(['?simulate: works with no network once loaded, and installs', async () => {
  // A server of its own, closed once the page has loaded: no network at
  // all, for the page and for the program's worker.
  const own = await serve(0, [['/', args.site]]);
  const ownOrigin = `http://127.0.0.1:${own.address().port}`;
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(`${ownOrigin}/?simulate`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.body.dataset.offline === 'ready', { timeout: 30000 });
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    const m = await (await fetch(link.href)).json();
    return { name: m.name, display: m.display, icon: Math.max(...m.icons.map((i) => parseInt(i.sizes, 10))) };
  });
  assert(manifest.name && manifest.display === 'standalone' && manifest.icon >= 144, `manifest ${JSON.stringify(manifest)}`);
  await new Promise((resolve) => { own.close(resolve); own.closeAllConnections(); });
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  const road = 'esc-update';
  const ref = reference(road, goodQx, path.join(work, `ref-${road}`));
  await selectRoad(page, road);
  const result = await update(page, goodQx);
  assert(result.text === ESC_DONE, `progress says "${result.text}"`);
  sameMessages('messages', result.messages, ref.messages);
  const pictures = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => !i.complete || !i.naturalWidth).map((i) => i.src));
  assert(!pictures.length, `pictures missing offline: ${pictures.join(', ')}`);
  await context.close();
}]);

// As the desktop windows draw them: the glyph at the left of the control's
// box, clear of the words the picture writes beside it.
cases.push(['?simulate: the check box and the radios lie as in the desktop window', async () => {
  const page = await openPage('?simulate');
  const placed = await page.evaluate(() => {
    const surface = document.getElementById('surface').getBoundingClientRect();
    return [1003, 1004, 1005].map((id) => {
      const input = document.querySelector(`[data-control="${id}"]`);
      const r = input.getBoundingClientRect(), box = input.parentElement.getBoundingClientRect();
      const label = document.querySelector(`label[for="${input.id}"]`).getBoundingClientRect();
      return { id, left: r.left - box.left, middle: (r.top + r.bottom) / 2 - (box.top + box.bottom) / 2,
               gap: label.left - r.right, boxLeft: box.left - surface.left };
    });
  });
  for (const p of placed) {
    assert(p.boxLeft === 19 && Math.abs(p.left) <= 0.5 && Math.abs(p.middle) <= 0.5 && p.gap >= 4,
      `control ${p.id}: ${JSON.stringify(p)}`);
  }
  await page.close();
}]);

cases.push(['?simulate: a phone held sideways, with touch', async () => {
  const phone = { width: 740, height: 360, deviceScaleFactor: 2, isMobile: true, hasTouch: true, isLandscape: true };
  const page = await openPage('?simulate', undefined, phone);
  const box = await page.$eval('#kalvi-window', (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });
  assert(box[0] >= 0 && box[1] >= 0 && box[2] <= phone.width && box[3] <= phone.height, `the window lies at ${box} in ${phone.width}x${phone.height}`);
  const scroll = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert(scroll[0] <= scroll[1], `the page scrolls sideways: ${scroll}`);
  for (const [road, file, done] of roads) {
    const ref = reference(road, file, path.join(work, `ref-${road}`));
    await selectRoad(page, road);
    const result = await update(page, file);
    assert(result.text === done, `${road}: progress says "${result.text}"`);
    sameMessages(`${road} messages`, result.messages, ref.messages);
  }
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

// The browser's languages, most wanted first: the first one Kalvi speaks
// wins, and English before any Chinese is English.
const languageLists = [[['zh-CN', 'zh', 'en'], 'zh_CN'], [['de-DE', 'zh', 'en'], 'zh_CN'], [['zh-TW'], ''], [['en-US', 'zh-CN'], ''], [['fr'], '']];
cases.push(['the browser\'s languages: Chinese texts, pictures and messages as kalvi-cli\'s', async () => {
  const failures = [];
  for (const [languages, want] of languageLists) {
    const page = await openPage('?simulate', undefined, undefined, languages);
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      menu: document.getElementById('menu-button').textContent,
      background: getComputedStyle(document.getElementById('surface')).backgroundImage,
      update: document.querySelector('[data-control="1001"]').style.getPropertyValue('--normal'),
      name: document.querySelector('[data-control="1001"]').getAttribute('aria-label'),
    }));
    const zh = want === 'zh_CN';
    if (zh !== (seen.lang === 'zh-CN' && seen.menu === '菜单' && /background-zh_CN/.test(seen.background) &&
                /update-normal-zh_CN/.test(seen.update) && seen.name === '升级'))
      failures.push(`${languages}: ${JSON.stringify(seen)}`);
    // The same messages, details included, as kalvi-cli in that language.
    for (const [road, name, content] of [refused[1], refused[7]]) {
      const file = path.join(work, 'refused', name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
      const ref = reference(road, file, path.join(work, 'ref-refused'), want);
      await selectRoad(page, road);
      const result = await update(page, file);
      if (JSON.stringify(result.messages) !== JSON.stringify(ref.messages))
        failures.push(`${languages} ${name}: the page showed ${JSON.stringify(result.messages)}, kalvi-cli ${JSON.stringify(ref.messages)}`);
    }
    if (zh) {
      await click(page, IDC.BTN_UPDATE);
      await page.waitForSelector('dialog.file-choice[open]', { timeout: 10000 });
      const dialog = await page.evaluate(() => [document.querySelector('dialog[open] h2').textContent, document.querySelector('dialog[open] .buttons button').textContent]);
      if (JSON.stringify(dialog) !== JSON.stringify(['打开', '取消'])) failures.push(`${languages}: the file choice says ${dialog}`);
    }
    if (page.errors.length) failures.push(`${languages}: page errors ${page.errors.join('; ')}`);
    await page.close();
  }
  assert(!failures.length, failures.join('\n'));
}]);

// The journal: the same record as kalvi-cli's, kept in the browser's
// storage across a reload, and saved to a file on the user's request.
cases.push(['?simulate: the update journal is kept in the browser and saved', async () => {
  const state = path.join(work, 'cli-state');
  fs.rmSync(state, { recursive: true, force: true });
  const cli = spawnSync(args.cli, ['--simulate', '--yes', 'esc-update', goodQx], { encoding: 'utf8', env: { ...process.env, XDG_STATE_HOME: state } });
  assert(cli.status === 0, `kalvi-cli: ${cli.stderr}`);
  const want = JSON.parse(fs.readFileSync(path.join(state, 'kalvi', 'journal.jsonl'), 'utf8').trim());
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 660, height: 420 });
  await page.goto(`${origin}/?simulate`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  await selectRoad(page, 'esc-update');
  const result = await update(page, goodQx);
  assert(result.text === ESC_DONE, `progress says "${result.text}"`);
  async function history() {
    await page.click('#menu-button');
    const items = await page.$$('#menu button');
    const names = await Promise.all(items.map((b) => b.evaluate((e) => e.textContent)));
    await items[names.indexOf('Update history...')].click();
    await page.waitForSelector('dialog.history[open]', { timeout: 5000 });
    return page.$eval('dialog.history .text', (e) => e.textContent);
  }
  const shown = await history();
  assert(/fw\.qx/.test(shown) && new RegExp(want.sha256).test(shown), `history: ${shown}`);
  const downloads = path.join(work, 'downloads');
  fs.rmSync(downloads, { recursive: true, force: true });
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, browserContextId: context.id });
  await page.click('dialog.history .save');
  const saved = path.join(downloads, 'kalvi-journal.jsonl');
  for (let i = 0; i < 100 && !fs.existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 100));
  assert(fs.existsSync(saved), 'nothing saved');
  const lines = fs.readFileSync(saved, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert(lines.length === 1, `${lines.length} records saved`);
  const got = lines[0];
  for (const key of new Set([...Object.keys(want), ...Object.keys(got)])) {
    if (key === 'time' || key === 'file' || key === 'file_bytes') continue;
    assert(JSON.stringify(got[key]) === JSON.stringify(want[key]), `${key}: the page kept ${JSON.stringify(got[key])}, kalvi-cli ${JSON.stringify(want[key])}`);
  }
  assert(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(got.time) && /fw\.qx$/.test(got.file), `record ${JSON.stringify(got)}`);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog[open]'), { timeout: 5000 });
  // Kept across a reload (the page writes it back once idle).
  await new Promise((r) => setTimeout(r, 500));
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  assert(new RegExp(want.sha256).test(await history()), 'the record is gone after a reload');
  await context.close();
}]);

// Save report... in the menu: after a failed box update the browser
// downloads the report, with the message, the versions and the USB trace,
// and the page keeps no copy of it.
cases.push(['?simulate: Save report... downloads the report of a failed update', async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.setViewport({ width: 660, height: 420 });
  await page.goto(`${origin}/?simulate&sim-fault=box-crc:12`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  await selectRoad(page, 'box-update');
  const result = await update(page, goodHex);
  assert(result.messages.some((m) => m.text === 'CRC Mismatch on Page 12'), `messages ${JSON.stringify(result.messages)}`);
  const downloads = path.join(work, 'report-downloads');
  fs.rmSync(downloads, { recursive: true, force: true });
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, browserContextId: context.id });
  await page.click('#menu-button');
  const items = await page.$$('#menu button');
  const names = await Promise.all(items.map((b) => b.evaluate((e) => e.textContent)));
  const at = names.indexOf('Save report...');
  assert(at >= 0 && names[at + 1] === 'Program box...' && names[at + 2] === 'Update history...', `menu ${JSON.stringify(names)}`);
  await items[at].click();
  const isReport = (n) => /^kalvi-report-\d{8}-\d{6}\.txt$/.test(n);
  let saved = [];
  for (let i = 0; i < 100 && !saved.length; ++i) {
    await new Promise((r) => setTimeout(r, 100));
    saved = fs.readdirSync(downloads).filter(isReport);
  }
  assert(saved.length === 1, `downloaded ${JSON.stringify(fs.readdirSync(downloads))}`);
  const report = fs.readFileSync(path.join(downloads, saved[0]), 'utf8');
  for (const part of ['Kalvi report\n', '\nprogram: kalvi (web page) ', '\nbuild: WebAssembly', '\nUSB layer: simulated program box and ESC\n',
                      '\nsystem: Mozilla/', '  message: CRC Mismatch on Page 12\n', 'kalvi-usb: link: write 3 to handle '])
    assert(report.includes(part), `the report lacks ${JSON.stringify(part)}:\n${report.slice(0, 3000)}`);
  assert(!/[\x00-\x09\x0b-\x1f\x7f]/.test(report), 'control bytes in the report');
  const left = await page.evaluate(() => Module.FS.readdir('/saved').filter((n) => n !== '.' && n !== '..'));
  assert(left.length === 0, `the page kept ${JSON.stringify(left)}`);
  assert(!page.errors.length, `page errors ${page.errors.join('; ')}`);
  await context.close();
}]);

// A tab in the background: the browser then runs its timers once a second
// at most, and paints nothing. The update must still go through, as fast
// as in front (bench-web has the figures; this browser keeps the
// throttling the others switch off).
cases.push(['?simulate: with the ESC silent, a click is taken before the next poll', async () => {
  const page = await openPage('?simulate&sim-esc-in-bootloader');
  // What the page hands the controller, in order, and when each input came.
  await page.evaluate(() => {
    window.eventLog = [];
    const post = KalviPage.post.bind(KalviPage), take = KalviPage.takeEvent.bind(KalviPage);
    KalviPage.post = (entry) => { post(entry); window.eventLog.push(['post', entry[0], entry[4]]); };
    KalviPage.takeEvent = () => {
      const kind = take();
      if (kind) window.eventLog.push(['take', kind, KalviPage.current[4]]);
      return kind;
    };
  });
  await click(page, IDC.RADIO_ESC);
  // Each poll now waits out the silent ESC, longer than the poll period:
  // a tick is queued while one runs. A click made then comes next.
  await page.waitForFunction(() => {
    const log = window.eventLog, last = log[log.length - 1];
    return log.filter((e) => e[0] === 'take' && e[1] === 2).length >= 2 && last && last[0] === 'post' && last[1] === 2;
  }, { timeout: 20000, polling: 10 });
  await click(page, IDC.CHK_REPAIR);
  await page.waitForFunction(() => {
    const posted = window.eventLog.filter((e) => e[0] === 'post' && e[1] === 1).pop();
    return posted && window.eventLog.some((e) => e[0] === 'take' && e[2] === posted[2]);
  }, { timeout: 20000 });
  const log = await page.evaluate(() => window.eventLog);
  const clickSeq = log.filter((e) => e[0] === 'post' && e[1] === 1).pop()[2];
  const from = log.findIndex((e) => e[0] === 'post' && e[2] === clickSeq);
  const to = log.findIndex((e) => e[0] === 'take' && e[2] === clickSeq);
  const ticksFirst = log.slice(from, to).filter((e) => e[0] === 'take' && e[1] === 2);
  assert(ticksFirst.length === 0, `${ticksFirst.length} poll tick(s) taken before the click: ${JSON.stringify(log.slice(from, to + 1))}`);
  await page.close();
}]);

// The program runs in a Worker whose waits no throttling reaches: the
// update goes through byte-exact, on the simulated box in the worker and
// through WebUSB on the page (the stand-in answers on its own time there,
// as a device does).
for (const [mode, query, standIn] of [['?simulate', '?simulate&sim-latency=1', undefined], ['WebUSB stand-in', '', { latencyMs: 1 }]]) {
  cases.push([`${mode}: an update in a hidden tab goes through byte-exact`, async () => {
    const throttled = await puppeteer.launch({
      executablePath: process.env.KALVI_CHROMIUM || '/usr/bin/chromium', headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
      ignoreDefaultArgs: ['--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding'],
    });
    try {
      const page = await throttled.newPage();
      await page.setViewport({ width: 660, height: 420 });
      if (standIn) await page.evaluateOnNewDocument(`(${standInSource})(${JSON.stringify(standIn)})`);
      await page.goto(`${origin}/${query}`);
      await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
      if (standIn) await page.click('#choose-box');
      const road = 'box-update';
      const ref = reference(road, goodHex, path.join(work, `ref-${road}`));
      assert(ref.status === 0, `the Linux kalvi-cli failed: ${ref.stderr}`);
      await selectRoad(page, road);
      await click(page, IDC.BTN_UPDATE);
      await page.waitForSelector('dialog.file-choice[open]', { timeout: 10000 });
      const input = await page.$('dialog.file-choice input[type=file]');
      // In front of it, another tab.
      const front = await throttled.newPage();
      await front.goto('about:blank');
      await front.bringToFront();
      await input.uploadFile(goodHex);
      assert(await page.evaluate(() => document.visibilityState) === 'hidden', 'the tab is not hidden');
      // The end, whatever it says; 60 s is far beyond any update.
      await page.waitForFunction(() => /^(Successfully|Failed|Error|CRC)/.test(document.querySelector('[data-control="1012"]').dataset.text || '') ||
        document.querySelector('dialog.message[open]'), { timeout: 60000, polling: 200 });
      assert(await page.evaluate(() => document.visibilityState) === 'hidden', 'the tab came to the front during the update');
      await page.bringToFront();
      const text = await page.$eval('[data-control="1012"]', (c) => c.dataset.text);
      assert(text === BOX_DONE, `progress says "${text}"`);
      const dump = standIn ? await standInDump(page) : await pageDump(page);
      sameBytes('box flash', dump && dump.box, path.join(work, `ref-${road}`, 'box-flash.bin'));
    } finally {
      await throttled.close();
    }
  }]);
}

cases.push(['WebUSB stand-in: an interface another driver holds is explained', async () => {
  const page = await standInPage({ claimFails: true });
  await page.waitForSelector('dialog.message[open]', { timeout: 10000 });
  const text = await page.$eval('dialog[open] .text', (e) => e.textContent);
  assert(/cannot claim it/.test(text) && /udev rule/.test(text), `message: ${text}`);
  await page.close();
}]);

cases.push(['no WebUSB: the page says so and what to do', async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => { delete Navigator.prototype.usb; });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  const notice = await page.$eval('#notice', (e) => (e.hidden ? '' : e.textContent));
  assert(/no WebUSB/.test(notice) && /\?simulate/.test(notice), `notice: ${notice}`);
  assert(await page.$eval('#choose-box', (e) => e.hidden), 'a chooser without WebUSB');
  await page.close();
}]);

cases.push(['About from the menu, keyboard names as in the window', async () => {
  const page = await openPage('?simulate');
  const names = await page.$$eval('#surface [data-control]', (els) => els.filter((e) => e.tabIndex >= 0 && !e.hidden && e.getAttribute('aria-label'))
    .map((e) => e.getAttribute('aria-label')));
  assert(JSON.stringify(names) === JSON.stringify(['Minimize', 'Close', 'Repair mode', 'Program box', 'ESC', 'Update']), `tab order ${JSON.stringify(names)}`);
  await page.click('#menu-button');
  const items = await page.$$eval('#menu button', (b) => b.map((x) => x.textContent));
  // The access key's mark is not shown; the key itself opens the item.
  assert(items.includes('关于 Kalvi(for QX updateonly)...'), `menu ${JSON.stringify(items)}`);
  await page.keyboard.press('a');
  await page.waitForSelector('dialog.about[open]', { timeout: 5000 });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog[open]'), { timeout: 5000 });
  // The focus is back in the window, not lost to the page.
  const focused = await page.evaluate(() => document.getElementById('kalvi-window').contains(document.activeElement));
  assert(focused, 'the focus was lost after About');
  // Escape asks before it closes Kalvi for good; No keeps it.
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog.close-question[open]', { timeout: 5000 });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog[open]'), { timeout: 5000 });
  assert(await page.evaluate(() => document.body.dataset.state === 'ready'), 'closed without Yes');
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog.close-question[open]', { timeout: 5000 });
  await (await page.$('dialog.close-question .buttons button')).click();
  await page.waitForFunction(() => document.body.dataset.state === 'closed', { timeout: 5000 });
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

// The behaviours every window shows alike, from the table the desktop
// windows' tests run.
{
  const badChecksum = path.join(work, 'bad-checksum.hex');
  fs.writeFileSync(badChecksum, refused.find(([, name]) => name === 'bad-checksum.hex')[2]);
  const fixtures = { 'box-image': goodHex, 'esc-file': goodQx, 'bad-checksum.hex': badChecksum };
  for (const behaviour of readBehaviours(path.join(here, '..', 'behaviours', 'window_behaviours.txt')))
    cases.push([`table: ${behaviour.name}`, () => runBehaviour(behaviour, { openPage: (q) => openPage(q, undefined, undefined, undefined, true), click, fixtures })]);
}
// Several boxes: a line says how many, and "Program box..." lists them and
// takes the one chosen; one box shows no such line.
cases.push(['?simulate: several boxes are counted and one is chosen from the menu', async () => {
  const single = await openPage('?simulate');
  assert(await single.evaluate(() => { const l = document.getElementById('box-count'); return !l || l.hidden; }), 'a count with one box');
  await single.close();
  const page = await openPage('?simulate&sim-boxes=2');
  const line = await page.$eval('#box-count', (e) => [e.textContent, e.hidden, e.getAttribute('role')]);
  assert(JSON.stringify(line) === JSON.stringify(['2 program boxes attached', false, 'status']), `count line ${JSON.stringify(line)}`);
  async function choose(index) {
    await page.click('#menu-button');
    const items = await page.$$('#menu button');
    const names = await Promise.all(items.map((b) => b.evaluate((e) => e.textContent)));
    await items[names.indexOf('Program box...')].click();
    await page.waitForSelector('dialog.choice[open]', { timeout: 5000 });
    const shown = await page.$eval('#choice-list', (l) => [...l.options].map((o) => [o.textContent, o.selected]));
    if (index >= 0) await page.select('#choice-list', String(index));
    await (await page.$('dialog.choice .buttons .default')).click();
    await page.waitForFunction(() => !document.querySelector('dialog[open]'), { timeout: 5000 });
    return shown;
  }
  const before = await choose(1);
  assert(before.length === 2 && before[0][1] && /\(in use\)$/.test(before[0][0]) && !/in use/.test(before[1][0]),
    `first list ${JSON.stringify(before)}`);
  const after = await choose(-1);
  assert(/\(in use\)$/.test(after[1][0]) && after[1][1] && !/in use/.test(after[0][0]), `second list ${JSON.stringify(after)}`);
  assert(!page.errors.length, `page errors: ${page.errors.join('; ')}`);
  await page.close();
}]);

let failed = 0;
try {
  for (const [name, run] of cases) {
    if (only && !only.test(name)) continue;
    const t0 = Date.now();
    try {
      await run();
      console.log(`ok    ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL  ${name}\n      ${String(e && e.stack ? e.stack : e).split('\n').join('\n      ')}`);
    }
  }
} finally {
  await browser.close();
  server.close();
}
console.log(failed ? `${failed} browser test(s) failed` : 'browser tests: all passed');
process.exit(failed ? 1 : 0);
