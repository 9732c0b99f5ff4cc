// The program runs in a Worker of its own (its main() on a thread, the
// page's thread left free), and blocks there as on the desktop: its waits
// are Atomics.wait on memory it shares with the page, which no timer
// throttling of a hidden tab and no busy page delays. This is the worker's
// end of the road to the page (page_bridge.js is the other):
//
//   KalviPage.f(...) / KalviUsb.f(...)             runs f on the page and
//       returns its answer (a promise's value once it settles), blocking;
//   KalviPage.tell.f(...) / KalviUsb.tell.f(...)   queues f to run there,
//       in order with every other call, and goes on at once;
//   KalviPage.frame.f(...)                         the same for a drawing
//       that the next one replaces: at most one per frame reaches the page,
//       so that the page's thread stays idle while the box is written a
//       page every few milliseconds. What is held goes before any other
//       call to the same object, and within a frame even while the program
//       waits (for the box, for a time, for the page's answer).
//
// So a C++ front end reaches a page function with one EM_JS line written
// as if it ran on the page. Arguments and answers are JSON; an array of
// the program's memory (HEAPU8.subarray(...)) travels as where it lies
// when the caller waits for the answer, and as a copy otherwise.
//
// The page writes into the same memory what the program waits for: its
// queue's count of events (KalviWorker.nextEvent) and the bytes WebUSB
// reads from the box (a receive ring per open box, KalviWorker.usbRead).
if (typeof importScripts === 'function') {
  (function() {
    var STALL_MS = 40;      // see clock()
    var PING_MS = 10;       // how often a page that delivers USB is checked
    var FRAME_MS = 50;      // how often a held drawing reaches the page (20 a second)
    var RING_SLOTS = 4, RING_HEADER = 16, RING_SIZE = 16384;  // kalvi-usb.js has the same
    // Views of the memory as it is now (it grows).
    var views = { buffer: null, i32: null, u8: null };
    function refresh() {
      if (views.buffer !== wasmMemory.buffer) {
        views.buffer = wasmMemory.buffer;
        views.i32 = new Int32Array(views.buffer);
        views.u8 = new Uint8Array(views.buffer);
      }
      return views;
    }
    var i32 = function() { return refresh().i32; };
    var u8 = function() { return refresh().u8; };
    var answerWord = 0;

    function send(target, name, args, answer) {
      sendHeld(target);
      post(target, name, args, answer);
    }
    // The ring of calls to the page (page_bridge.js reads it): header
    // words (calls written, calls taken, the page waits), then a pair per
    // slot (the call's JSON, its answer block or 0). Each call's JSON is
    // freed here once the page has taken it.
    var CALL_SLOTS = 1024, ANSWER_INLINE = 4088;  // page_bridge.js has the same
    var calls = 0, written = 0, freed = 0, unfreed = [];
    function post(target, name, args, answer) {
      var json = JSON.stringify([target, name, args], function(key, value) {
        if (ArrayBuffer.isView(value)) {
          // Where it lies only while the caller waits for the answer: the
          // memory is reused as soon as a call that waits for none returns.
          if (answer && value.buffer instanceof SharedArrayBuffer)
            return { '$view': value.constructor.name, 'at': value.byteOffset, 'n': value.length };
          return Array.from(value);
        }
        return value;
      });
      if (!calls) {
        var size = 16 + 8 * CALL_SLOTS;
        calls = _malloc(size);
        u8().fill(0, calls, calls + size);
        _kalvi_page_attach(calls);
      }
      var base = calls >> 2;
      var taken = Atomics.load(i32(), base + 1);
      // A page that has stopped taking calls (its thread held by a modal
      // question of the browser) holds the program once the ring is full.
      while (((written - taken) | 0) >= CALL_SLOTS) {
        Atomics.wait(i32(), base + 1, taken);
        taken = Atomics.load(i32(), base + 1);
      }
      while (((taken - freed) | 0) > 0) {
        _free(unfreed.shift());
        freed = (freed + 1) | 0;
      }
      var length = lengthBytesUTF8(json) + 1;
      var at = _malloc(length);
      stringToUTF8(json, at, length);
      unfreed.push(at);
      var h = i32();
      var slot = base + 4 + 2 * (written & (CALL_SLOTS - 1));
      h[slot] = at;
      h[slot + 1] = answer;
      written = (written + 1) | 0;
      Atomics.store(h, base, written);
      Atomics.notify(h, base);
      if (Atomics.load(h, base + 2) === 0) _kalvi_page_wake();
    }
    // An answer block: its state word (0 while awaited), then the answer.
    function answerBlock() {
      var at = _malloc(8 + ANSWER_INLINE);
      Atomics.store(i32(), at >> 2, 0);
      return at;
    }
    function takeAnswer(block) {
      var state = Atomics.load(i32(), block >> 2);
      var json = UTF8ToString(state === -1 ? block + 8 : state);
      if (state !== -1) _free(state);
      return JSON.parse(json);
    }
    function ask(target, name, args) {
      if (!answerWord) answerWord = answerBlock();
      Atomics.store(i32(), answerWord >> 2, 0);
      send(target, name, args, answerWord);
      while (Atomics.load(i32(), answerWord >> 2) === 0) waitOn(answerWord, 0);
      return takeAnswer(answerWord);
    }

    // ---- drawings held back ----
    // Held per object and name, in the order last held. A call to the same
    // object (the window) sends them first, so the window sees its calls
    // in order; the box's calls (KalviUsb), a write after every frame, do
    // not, or the bar would again be drawn once a write.
    var held = new Map();   // target + '.' + name -> [target, name, args]
    var lastSentAt = -Infinity;
    function hold(target, name, args) {
      // The caller's memory is reused once it returns: the drawing keeps
      // a copy of its own.
      args = args.map(function(a) { return ArrayBuffer.isView(a) ? Array.from(a) : a; });
      held.delete(target + '.' + name);
      held.set(target + '.' + name, [target, name, args]);
      sendHeldIfDue();
    }
    // What is held for target, or all that is held.
    function sendHeld(target) {
      var due = Array.from(held.values()).filter(function(c) { return !target || c[0] === target; });
      if (!due.length) return;
      due.forEach(function(c) { held.delete(c[0] + '.' + c[1]); });
      lastSentAt = performance.now();
      due.forEach(function(c) { post(c[0], c[1], c[2], 0); });
    }
    // How long a wait may last before what is held is due (Infinity: none).
    function heldDueIn() {
      return held.size ? Math.max(0, lastSentAt + FRAME_MS - performance.now()) : Infinity;
    }
    function sendHeldIfDue() {
      if (heldDueIn() === 0) sendHeld();
    }
    // Atomics.wait that gives up in time for what is held.
    function waitOn(word, value, timeoutMs) {
      var ms = Math.min(timeoutMs === undefined ? Infinity : timeoutMs, heldDueIn());
      Atomics.wait(i32(), word >> 2, value, ms);
      sendHeldIfDue();
    }

    function bridge(target) {
      var tell = new Proxy({}, { get: function(_, name) {
        return function() { send(target, name, Array.prototype.slice.call(arguments), 0); };
      } });
      var frame = new Proxy({}, { get: function(_, name) {
        return function() { hold(target, name, Array.prototype.slice.call(arguments)); };
      } });
      return new Proxy({}, { get: function(_, name) {
        if (name === 'tell') return tell;
        if (name === 'frame') return frame;
        return function() { return ask(target, name, Array.prototype.slice.call(arguments)); };
      } });
    }
    self.KalviPage = bridge('KalviPage');
    self.KalviUsb = bridge('KalviUsb');

    // ---- the clock ----
    // The program's clock leaves out the time it could not have read an
    // answer: a wake-up late by more than STALL_MS (a loaded machine kept
    // the worker off the processor) counts only up to STALL_MS, and so
    // does a page that takes longer than that to answer while it delivers
    // the box's bytes (a modal "Leave site?" dialog stops the page, and
    // WebUSB's with it, but not this worker). The clock always moves on,
    // so a box that really is silent is still found out.
    var stalledMs = 0;
    var ping = { word: 0, sentAt: 0, pending: false, lastAt: -Infinity };
    var rings = 0;
    function woke(dueAt) {
      var late = performance.now() - dueAt;
      if (late > STALL_MS) stalledMs += late - STALL_MS;
    }
    function usbOpen() {
      if (!rings) return false;
      for (var s = 0; s < RING_SLOTS; ++s)
        if (Atomics.load(i32(), (rings + s * (RING_HEADER + RING_SIZE) + 12) >> 2) !== 0) return true;
      return false;
    }
    // How long the page has kept a check waiting beyond STALL_MS.
    function pageLateMs(now) {
      if (ping.pending) {
        if (Atomics.load(i32(), ping.word >> 2) === 0) return Math.max(0, now - ping.sentAt - STALL_MS);
        takeAnswer(ping.word);
        ping.pending = false;
        if (now - ping.sentAt > STALL_MS) stalledMs += now - ping.sentAt - STALL_MS;
      }
      if (now - ping.lastAt >= PING_MS && usbOpen()) {
        if (!ping.word) ping.word = answerBlock();
        Atomics.store(i32(), ping.word >> 2, 0);
        ping.pending = true;
        ping.sentAt = ping.lastAt = now;
        post('KalviPage', 'ping', [], ping.word);
      }
      return 0;
    }
    // Never backwards, though the two ways of finding a stall may both
    // find the same one (a late wake-up that also kept a check waiting):
    // a clock that went back would end the protocol's waits at once.
    var lastClock = -Infinity;
    function clock() {
      var now = performance.now();
      lastClock = Math.max(lastClock, now - stalledMs - pageLateMs(now));
      return lastClock;
    }
    var sleepWord = 0;
    // Until t on the program's clock.
    function sleepUntil(t) {
      if (!sleepWord) sleepWord = _malloc(4);
      for (;;) {
        var left = t - clock();
        if (left <= 0) return;
        var dueAt = performance.now() + left;
        waitOn(sleepWord, 0, left);
        woke(dueAt);
      }
    }

    // ---- the page's events ----
    // The page counts every event it queues in eventWord; the queue itself
    // stays on the page, which takes an event off it when asked.
    var eventWord = 0, seen = -1;
    var worker = {
      current: [0, 0, 0, ''],
      clock: clock,
      sleepUntil: sleepUntil,
      // The kind of the next event (0: none), kept in current; waits for
      // one when wait is true.
      nextEvent: function(wait) {
        if (!eventWord) {
          eventWord = _malloc(4);
          Atomics.store(i32(), eventWord >> 2, 0);
          KalviPage.listen(eventWord);
        }
        for (;;) {
          var count = Atomics.load(i32(), eventWord >> 2);
          if (count !== seen) {
            var entry = KalviPage.takeEntry();
            if (entry) {
              worker.current = entry;
              return entry[0];
            }
            seen = count;
          }
          if (!wait) return 0;
          waitOn(eventWord, count);
        }
      },

      // ---- the box's bytes ----
      // The receive rings, one per open box: header words (bytes written,
      // bytes taken, live, handle), then the bytes. The page writes, the
      // program takes.
      usbRings: function() {
        if (!rings) {
          var size = RING_SLOTS * (RING_HEADER + RING_SIZE);
          rings = _malloc(size);
          u8().fill(0, rings, rings + size);
        }
        return rings;
      },
      ring: function(handle) {
        if (!rings || handle <= 0) return 0;
        var at = rings + (handle % RING_SLOTS) * (RING_HEADER + RING_SIZE);
        return Atomics.load(i32(), (at + 12) >> 2) === handle ? at : 0;
      },
      usbQueued: function(handle) {
        var at = worker.ring(handle);
        if (!at) return -1;
        return (Atomics.load(i32(), at >> 2) - Atomics.load(i32(), (at + 4) >> 2)) | 0;
      },
      // Up to count bytes into buffer, waiting for them up to timeoutMs on
      // the program's clock; what arrived is taken either way. -1 for a
      // handle that is not open.
      usbRead: function(handle, buffer, count, timeoutMs) {
        var at = worker.ring(handle);
        if (!at) return -1;
        var end = clock() + timeoutMs;
        var written;
        for (;;) {
          written = Atomics.load(i32(), at >> 2);
          var waiting = (written - Atomics.load(i32(), (at + 4) >> 2)) | 0;
          if (waiting >= count || Atomics.load(i32(), (at + 8) >> 2) === 0) break;
          var left = end - clock();
          if (left <= 0) break;
          var dueAt = performance.now() + Math.min(left, PING_MS);
          waitOn(at, written, Math.min(left, PING_MS));
          woke(dueAt);
        }
        var taken = Atomics.load(i32(), (at + 4) >> 2);
        var n = Math.min(count, (written - taken) | 0);
        var heap = u8();
        for (var i = 0; i < n; ++i) heap[buffer + i] = heap[at + RING_HEADER + ((taken + i) >>> 0) % RING_SIZE];
        Atomics.store(i32(), (at + 4) >> 2, (taken + n) | 0);
        return n;
      },
    };
    self.KalviWorker = worker;
  })();
} else {
  // The page writes into the program's memory, wherever it has grown to.
  Module['memoryBuffer'] = function() { return wasmMemory.buffer; };
}
