// The page's end of the one road from the program's worker to the page
// (worker_bridge.js is the other end): a call named by its object
// (KalviPage or KalviUsb), its function and its arguments, run on the
// page's thread, where the DOM and WebUSB are. An answer, when one is
// awaited, goes back as JSON through shared memory, once the page
// function's promise, if it returns one, has settled.
//
// The calls come through a ring in the program's memory, which the page
// waits on with Atomics.waitAsync: no message and no lock per call, and
// the page never frees or takes memory for a call (the worker's malloc
// would make the page's thread spin while the worker holds its lock).
// Where the browser has no Atomics.waitAsync, the worker wakes the page
// with kalvi_page_wake after every call instead.
mergeInto(LibraryManager.library, {
  // Once, from the worker, before any call: where the ring lies. Its
  // header words: calls written, calls taken, the page waits (1) or must
  // be woken (0); then CALL_SLOTS pairs of (the call's JSON, its answer
  // block or 0). An answer block: its state word (0: awaited, -1: the
  // JSON follows the next word, else where the page put a long one), then
  // ANSWER_INLINE bytes.
  kalvi_page_attach__proxy: 'async',
  kalvi_page_attach__sig: 'vi',
  kalvi_page_attach: function(ring) {
    var CALL_SLOTS = 1024, ANSWER_INLINE = 4088;  // worker_bridge.js has the same
    var views = { buffer: null, i32: null };
    var i32 = function() {
      var buffer = Module['memoryBuffer']();
      if (views.buffer !== buffer) {
        views.buffer = buffer;
        views.i32 = new Int32Array(buffer);
      }
      return views.i32;
    };
    var base = ring >> 2;
    var taken = Atomics.load(i32(), base + 1);

    function run(text, answer) {
      var reply = function(value) {
        if (!answer) return;
        var json = JSON.stringify(value === undefined ? null : value);
        var size = lengthBytesUTF8(json) + 1;
        var state = -1;
        if (size <= ANSWER_INLINE) {
          stringToUTF8(json, answer + 8, size);
        } else {
          state = _malloc(size);
          stringToUTF8(json, state, size);
        }
        Atomics.store(i32(), answer >> 2, state);
        Atomics.notify(i32(), answer >> 2);
      };
      var failed = function(e) {
        console.error('Kalvi: ' + text.slice(0, 80) + ': ' + (e && e.stack ? e.stack : e));
        reply(null);
      };
      try {
        var parsed = JSON.parse(text, function(key, value) {
          // An array of the program's memory travels as where it lies; the
          // page gets a copy of its own, which it may keep and hand to the
          // browser (WebUSB and WebCrypto take no shared memory).
          if (value && typeof value === 'object' && typeof value['$view'] === 'string') {
            var View = {'Uint8Array': Uint8Array, 'Uint16Array': Uint16Array, 'Int32Array': Int32Array,
                        'Uint32Array': Uint32Array}[value['$view']];
            return new View(Module['memoryBuffer'](), value['at'], value['n']).slice();
          }
          return value;
        });
        var target = parsed[0] === 'KalviUsb' ? window['KalviUsb'] : window['KalviPage'];
        var result = target[parsed[1]].apply(target, parsed[2]);
        if (result && typeof result.then === 'function') result.then(reply, failed);
        else reply(result);
      } catch (e) {
        failed(e);
      }
    }
    // Every call written and not yet taken, in order. Each is read before
    // it is marked taken: the worker frees it then.
    function drain() {
      for (;;) {
        var h = i32();
        if (Atomics.load(h, base) === taken) return;
        var slot = base + 4 + 2 * (taken & (CALL_SLOTS - 1));
        var text = UTF8ToString(h[slot]);
        var answer = h[slot + 1];
        taken = (taken + 1) | 0;
        Atomics.store(h, base + 1, taken);
        Atomics.notify(h, base + 1);
        run(text, answer);
      }
    }
    function listen() {
      for (;;) {
        drain();
        var waiting = Atomics.waitAsync(i32(), base, taken);
        if (waiting.async) {
          waiting.value.then(listen);
          return;
        }
      }
    }
    Module['kalviPageDrain'] = drain;
    if (typeof Atomics.waitAsync === 'function') {
      Atomics.store(i32(), base + 2, 1);
      listen();
    } else {
      drain();
    }
  },
  kalvi_page_wake__proxy: 'async',
  kalvi_page_wake__sig: 'v',
  kalvi_page_wake: function() {
    Module['kalviPageDrain']();
  },
});
