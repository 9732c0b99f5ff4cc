// Figures of the browser edition, never pass or fail: first paint from the
// local server, the bytes the page transfers, and a box update of a full
// image on the simulated box with 1 ms answers against the protocol's
// limit (every answered frame waits for its answer).
//
//   node bench_web.mjs SITE_DIR IMAGE.hex [RUNS]
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from '../../scripts/serve-web.mjs';

const [site, image, runsText] = process.argv.slice(2);
const runs = Number(runsText || 3);
const server = await serve(0, [['/', site]]);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({
  executablePath: process.env.KALVI_CHROMIUM || '/usr/bin/chromium', headless: true, protocolTimeout: 60000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
// A box update of the image on a ready page; hideBehind: a page put in
// front of it once the file is chosen, so that it runs hidden.
// busy: how much of the update's time the page's main thread spent on
// tasks (Chromium's TaskDuration), where the desktop's goal is 5 %.
async function boxUpdate(page, hideBehind) {
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const taskTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await page.click('[data-control="1004"]');
  await page.waitForFunction(() => !document.querySelector('[data-control="1007"]').hidden &&
    document.querySelector('[data-control="1010"]').hidden, { timeout: 20000 });
  const before = await page.evaluate(() => Module._kalvi_sim_answered_writes());
  await page.click('[data-control="1001"]');
  const input = await page.waitForSelector('dialog[open] input[type=file]');
  if (hideBehind) await hideBehind.bringToFront();
  const task0 = await taskTime(), t0 = Date.now();
  await input.uploadFile(path.resolve(image));
  // While the pages are written: from 50 ms after the first page, for
  // 250 ms (about half of the writing at 1 ms answers), with nothing of the benchmark's
  // own running on the page. What the page's thread does for the program
  // as it writes, without the file's reading and checking or the end.
  const reached = (part) => {
    const bar = document.querySelector('[data-control="1012"]');
    const at = (name) => Number(bar.getAttribute(`aria-value${name}`));
    return at('now') > at('min') && at('now') - at('min') >= part * (at('max') - at('min'));
  };
  await page.waitForFunction(reached, { timeout: 300000, polling: 'mutation' }, 0);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const task1 = await taskTime(), t1 = Date.now();
  await new Promise((resolve) => setTimeout(resolve, 250));
  const task2 = await taskTime(), t2 = Date.now();
  const stillWriting = await page.evaluate(reached, 0.95).then((r) => !r);
  for (;;) {
    const h = await page.waitForFunction(() => {
      const d = document.querySelector('dialog.message[open]');
      if (d) return 'message';
      return document.querySelector('[data-control="1012"]').dataset.text === 'Successfully Loaded Image' ? 'done' : false;
    }, { timeout: 300000, polling: 'mutation' });
    if ((await h.jsonValue()) === 'done') break;
    await page.click('dialog.message[open] .buttons button');
  }
  const busy = ((await taskTime()) - task0) * 1000 / (Date.now() - t0);
  const writing = stillWriting ? (task2 - task1) * 1000 / (t2 - t1) : NaN;
  const f = await page.evaluate(() => ({
    wall: KalviPage.textShownAt - KalviPage.answeredAt,
    answered: Module._kalvi_sim_answered_writes(),
    hidden: document.visibilityState === 'hidden',
  }));
  return { wall: f.wall, limit: (f.answered - before) * 1, hidden: f.hidden, busy, writing };
}
try {
  const paints = [], ready = [], sizes = [], ratios = [], walls = [], limits = [], busy = [], writing = [];
  for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    // What a first visit transfers: the offline worker, installed by an
    // earlier run, would answer from its own copy.
    await cdp.send('Network.setBypassServiceWorker', { bypass: true });
    let bytes = 0;
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
    await page.goto(`${origin}/?simulate&sim-latency=1`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    const t = await page.evaluate(() => ({
      paint: (performance.getEntriesByName('first-contentful-paint')[0] || { startTime: NaN }).startTime,
      ready: window.KalviPageReadyAt,
    }));
    paints.push(t.paint);
    ready.push(t.ready);
    await new Promise((r) => setTimeout(r, 300));
    sizes.push(bytes);

    const f = await boxUpdate(page);
    walls.push(f.wall);
    limits.push(f.limit);
    ratios.push(f.wall / f.limit);
    busy.push(f.busy);
    writing.push(f.writing);
    await page.close();
  }
  console.log(`first contentful paint   ${median(paints).toFixed(0)} ms (median of ${runs}; window ready at ${median(ready).toFixed(0)} ms)`);
  console.log(`transferred              ${(median(sizes) / 1024).toFixed(0)} KiB (no compression, cache off)`);
  console.log(`box update, full image, 1 ms answers: wall ${median(walls).toFixed(0)} ms, limit ${median(limits)} ms, ratio ${median(ratios).toFixed(3)} (median of ${runs})`);
  console.log(`the page's main thread during it: busy ${(100 * median(busy)).toFixed(1)} % of the time from the file's choice, ` +
              `${writing.some(Number.isFinite) ? (100 * median(writing.filter(Number.isFinite))).toFixed(1) : 'n/a'} % ` +
              `while the pages are written (nothing of the benchmark's running then)`);

  // The same in a tab behind another, in a browser that throttles hidden
  // tabs as a user's does (the one above, as puppeteer's, does not).
  const throttled = await puppeteer.launch({
    executablePath: process.env.KALVI_CHROMIUM || '/usr/bin/chromium', headless: true, protocolTimeout: 300000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    ignoreDefaultArgs: ['--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding'],
  });
  try {
    const hiddenRatios = [];
    let allHidden = true;
    for (let i = 0; i < runs; ++i) {
      const page = await throttled.newPage();
      await page.goto(`${origin}/?simulate&sim-latency=1`);
      await page.waitForFunction(() => document.body.dataset.state === 'ready');
      const front = await throttled.newPage();
      await page.bringToFront();
      const f = await boxUpdate(page, front);
      allHidden = allHidden && f.hidden;
      hiddenRatios.push(f.wall / f.limit);
      await front.close();
      await page.close();
    }
    console.log(`the same in a hidden tab: ratio ${median(hiddenRatios).toFixed(3)} (median of ${runs}${allHidden ? '' : '; the tab was not always hidden'})`);
  } finally {
    await throttled.close();
  }
} finally {
  await browser.close();
  server.close();
}
