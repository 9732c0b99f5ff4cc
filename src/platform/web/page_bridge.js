// The page's end of the one road from the program's worker to the page
// (worker_bridge.js is the other end): a call named by its object
// (KalviPage or KalviUsb), its function and its arguments, run on the
// page's thread, where the DOM and WebUSB are. An answer, when one is
// awaited, goes back as JSON through shared memory, once the page
// function's promise, if it returns one, has settled.
mergeInto(LibraryManager.library, {
  // Queued to the page without waiting: the worker waits, when it wants an
  // answer, on the answer word itself.
  kalvi_page_call__proxy: 'async',
  kalvi_page_call__sig: 'vii',
  kalvi_page_call: function(call, answer) {
    var text = UTF8ToString(call);
    _free(call);
    var reply = function(value) {
      if (!answer) return;
      var json = JSON.stringify(value === undefined ? null : value);
      var size = lengthBytesUTF8(json) + 1;
      var at = _malloc(size);
      stringToUTF8(json, at, size);
      Atomics.store(HEAP32, answer >> 2, at);
      Atomics.notify(HEAP32, answer >> 2);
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
          return new View(HEAP8.buffer, value['at'], value['n']).slice();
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
  },
});
