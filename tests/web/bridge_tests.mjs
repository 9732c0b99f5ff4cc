// The road between the program's worker and the page (worker_bridge.js and
// page_bridge.js), driven in Node: the page's end on this thread, the
// worker's end on a worker thread, sharing one memory as the program's.
// Node gives both ends what the compiled program would (its allocator, its
// string helpers, the proxied attach and wake), so each case runs the
// bridge's own code with the browser's Atomics.
//
//   node bridge_tests.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = (name) => fs.readFileSync(path.join(here, '../../src/platform/web', name), 'utf8');

// What the compiled program provides to both ends. The allocator hands out
// fresh memory from a bump pointer (word 0), marks each block live in the
// word before it, and counts the blocks held by either end (word 1).
function runtime(buffer) {
  const u8 = new Uint8Array(buffer), i32 = new Int32Array(buffer);
  return {
    wasmMemory: { buffer },
    _malloc(size) {
      const at = Atomics.add(i32, 0, 8 + ((size + 7) & ~7)) + 8;
      Atomics.store(i32, (at - 4) >> 2, 1);
      Atomics.add(i32, 1, 1);
      return at;
    },
    _free(at) {
      assert.equal(Atomics.compareExchange(i32, (at - 4) >> 2, 1, 0), 1, `freed ${at}, never taken or freed twice`);
      Atomics.sub(i32, 1, 1);
    },
    live: () => Atomics.load(i32, 1),
    lengthBytesUTF8: (s) => Buffer.byteLength(s, 'utf8'),
    stringToUTF8(s, at, max) {
      const bytes = Buffer.from(s, 'utf8');
      assert.ok(bytes.length < max);
      u8.set(bytes, at);
      u8[at + bytes.length] = 0;
    },
    UTF8ToString(at) {
      let end = at;
      while (u8[end]) ++end;
      return Buffer.from(u8.slice(at, end)).toString('utf8');
    },
  };
}

if (isMainThread) {
  let failures = 0;
  const check = async (name, fn) => {
    const t0 = Date.now();
    try {
      await fn();
      console.log(`ok    ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    } catch (e) {
      ++failures;
      console.log(`FAIL  ${name}\n${e.stack || e}`);
    }
  };

  // One page and one worker on a memory of their own; the worker runs the
  // named scenario against a page whose KalviPage records what reaches it.
  async function session(scenario, { waitAsync = true } = {}) {
    const buffer = new SharedArrayBuffer(32 << 20);
    new Int32Array(buffer)[0] = 4096;  // the allocator's first block
    const rt = runtime(buffer);
    const received = [];
    const KalviPage = {
      note(...args) { received.push({ name: 'note', args, at: Date.now() }); },
      draw(...args) { received.push({ name: 'draw', args, at: Date.now() }); },
      echo: (value) => value,
      later: (value) => new Promise((resolve) => setTimeout(() => resolve(value), 20)),
      broken() { throw new Error('the page function failed'); },
    };
    let lib = null;
    Object.assign(globalThis, rt, {
      Module: { memoryBuffer: () => buffer },
      window: { KalviPage, KalviUsb: {
        write: (n) => { received.push({ name: 'usb', args: [n], at: Date.now() }); return n; },
        slowWrite: (ms) => new Promise((resolve) => setTimeout(() => resolve(ms), ms)),
      } },
      LibraryManager: { library: {} },
      mergeInto: (_, functions) => { lib = functions; },
    });
    (0, eval)(source('page_bridge.js'));
    const worker = new Worker(fileURLToPath(import.meta.url), { workerData: { buffer, scenario } });
    const saved = Atomics.waitAsync;
    const quietError = console.error;
    console.error = () => {};
    try {
      return await new Promise((resolve, reject) => {
        worker.on('error', reject);
        worker.on('message', (m) => {
          if (m.call === 'attach') {
            if (!waitAsync) Atomics.waitAsync = undefined;
            try {
              lib.kalvi_page_attach(m.ring);
            } finally {
              Atomics.waitAsync = saved;
            }
          } else if (m.call === 'wake') {
            lib.kalvi_page_wake();
          } else if (m.done) {
            resolve({ ...m.done, received });
          }
        });
      });
    } finally {
      console.error = quietError;
      await worker.terminate();
    }
  }

  for (const waitAsync of [true, false]) {
    const how = waitAsync ? 'Atomics.waitAsync' : 'woken by the worker';
    await check(`${how}: calls arrive in order; a held drawing goes before the next call, replaced by a later one`, async () => {
      const r = await session('order', { waitAsync });
      assert.deepEqual(r.received.map((c) => `${c.name}:${c.args[0]}`),
        ['note:1', 'draw:x1', 'draw:x3', 'note:2', 'note:3']);
    });
    await check(`${how}: answers short, long, from a promise, and from a failed page function`, async () => {
      const r = await session('answers', { waitAsync });
      assert.equal(r.short, 'yes');
      assert.equal(r.long, 'é'.repeat(6000));
      assert.deepEqual(r.later, { n: 5 });
      assert.equal(r.broken, null);
      assert.equal(r.live, 3, 'held besides the ring, the answer block and the last call');
    });
  }
  await check('a held drawing reaches the page while the program waits for a time or for the box, not when it wakes', async () => {
    const r = await session('held-while-waiting');
    const drawn = r.received.filter((c) => c.name === 'draw');
    assert.deepEqual(drawn.map((c) => c.args[0]), ['y0', 'y1', 'y2', 'y3']);
    assert.ok(drawn[1].at < r.sleepEnd - 300, `held drawing arrived ${r.sleepEnd - drawn[1].at} ms before the sleep ended`);
    assert.ok(drawn[3].at < r.writeEnd - 300, `held drawing arrived ${r.writeEnd - drawn[3].at} ms before the write's answer`);
  });
  await check("the box's calls do not push out a held drawing: it waits for its frame", async () => {
    const r = await session('held-beside-usb');
    const drawn = r.received.filter((c) => c.name === 'draw').map((c) => c.args[0]);
    assert.equal(r.received.filter((c) => c.name === 'usb').length, 99);
    // One a frame (50 ms) at the most, however slow this machine is today.
    assert.ok(drawn.length <= 2 + r.elapsed / 50, `${drawn.length} drawings in ${r.elapsed} ms`);
    assert.equal(drawn[0], 'z0');
    assert.equal(drawn[drawn.length - 1], 'z99', 'the last drawing is the one the page keeps');
  });
  await check("the program's memory travels as a copy taken when the call is made", async () => {
    const r = await session('memory');
    const arrays = r.received.map((c) => Array.from(Object.values(c.args[1])));
    assert.deepEqual(arrays, [[1, 2, 3], [4, 5, 6], [7, 8, 9]]);
  });
  await check('many more calls than the ring holds: all arrive in order, and each is freed once taken', async () => {
    const r = await session('many');
    const notes = r.received.filter((c) => c.name === 'note').map((c) => c.args[0]).filter((n) => n !== 'last');
    assert.equal(notes.length, 5000);
    assert.ok(notes.every((n, i) => n === i), 'out of order');
    assert.equal(r.live, 3, 'held besides the ring, the answer block and the last call');
  });
  if (failures) {
    console.log(`bridge tests: ${failures} failed`);
    process.exit(1);
  }
  console.log('bridge tests: all passed');
} else {
  // ---- the worker's end ----
  const { buffer, scenario } = workerData;
  const rt = runtime(buffer);
  Object.assign(globalThis, rt, {
    self: globalThis,
    importScripts() {},
    _kalvi_page_attach(ring) { parentPort.postMessage({ call: 'attach', ring }); },
    _kalvi_page_wake() { parentPort.postMessage({ call: 'wake' }); },
  });
  (0, eval)(source('worker_bridge.js'));
  const { KalviPage, KalviWorker } = globalThis;
  const u8 = new Uint8Array(buffer);
  const sleep = (ms) => KalviWorker.sleepUntil(KalviWorker.clock() + ms);
  const done = {};
  if (scenario === 'order') {
    KalviPage.tell.note(1);
    KalviPage.frame.draw('x1');
    KalviPage.frame.draw('x2');
    KalviPage.frame.draw('x3');
    KalviPage.tell.note(2);
    KalviPage.tell.note(3);
    KalviPage.echo(0);
  } else if (scenario === 'answers') {
    done.short = KalviPage.echo('yes');
    done.long = KalviPage.echo('é'.repeat(6000));
    done.later = KalviPage.later({ n: 5 });
    done.broken = KalviPage.broken();
    KalviPage.echo(0);
    done.live = rt.live();
  } else if (scenario === 'held-while-waiting') {
    KalviPage.frame.draw('y0');
    KalviPage.frame.draw('y1');
    sleep(1000);
    done.sleepEnd = Date.now();
    KalviPage.frame.draw('y2');
    KalviPage.frame.draw('y3');
    globalThis.KalviUsb.slowWrite(1000);
    done.writeEnd = Date.now();
  } else if (scenario === 'held-beside-usb') {
    // A box written as fast as it answers: the window's drawing still
    // reaches the page once a frame, not once a write.
    const t0 = Date.now();
    KalviPage.frame.draw('z0');
    for (let i = 1; i < 100; ++i) {
      KalviPage.frame.draw(`z${i}`);
      globalThis.KalviUsb.write(i);
    }
    done.elapsed = Date.now() - t0;
    KalviPage.echo(0);
  } else if (scenario === 'memory') {
    const at = 1 << 20;
    u8.set([1, 2, 3], at);
    KalviPage.tell.note('sent', u8.subarray(at, at + 3));
    u8.set([4, 5, 6], at);
    KalviPage.frame.draw('first', u8.subarray(at, at + 3));
    u8.set([7, 8, 9], at);
    KalviPage.frame.draw('held', u8.subarray(at, at + 3));
    u8.set([0, 0, 0], at);  // after the call: the page must not see this
    KalviPage.echo(0);
  } else if (scenario === 'many') {
    for (let i = 0; i < 5000; ++i) KalviPage.tell.note(i);
    KalviPage.echo(0);
    KalviPage.tell.note('last');
    done.live = rt.live();
  }
  parentPort.postMessage({ done });
}
