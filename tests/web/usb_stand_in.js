// A stand-in for navigator.usb, put in place before the page loads, with
// one program box behind it: the simulated box and ESC (the
// kalvi-sim-device module, the same simulated devices as everywhere else).
// USB itself is modelled here, packet by packet: the OUT endpoint takes
// 64-byte packets and a write ends with a short or zero-length packet, as
// the box's bulk endpoint sees it; the IN endpoint answers one packet per
// transfer; a halted endpoint stalls until it is cleared; a pulled box
// fails what is in flight and goes away with a disconnect event.
//
// Installed as a function of its settings (see installUsbStandIn's
// parameter), through page.evaluateOnNewDocument; what happened is kept in
// window.__usbStandIn for the test to read.
function installUsbStandIn(settings) {
  const PACKET = 64;
  const s = Object.assign({
    moduleUrl: '/stand-in/kalvi-sim-device.js',
    words: [],            // --sim-... words for the simulated devices
    latencyMs: 1,         // an answer is readable this long after its write
    zeroLengthAfterFullReplies: true,  // the device ends a whole-packet answer with a zero-length packet
    stallInOnTransfer: 0,  // the IN endpoint halts on this IN transfer (1-based; 0 never)
    unplugOnWrite: 0,     // the box is pulled during this OUT transfer (1-based; 0 never)
    claimFails: false,    // another driver holds the interface
    productId: 0xea61,    // 0xea60 and the like: one of the vendor's USB-serial bridges
    grantedBefore: false,  // the page was granted the device on an earlier visit
    holdOutTransfer: 0,   // this OUT transfer (1-based) reaches the device only after holdOutMs...
    holdOutMs: 0,         // ...unless the device is closed first, which ends it
    controlSilent: false,  // control requests are never answered (until the device is closed)
  }, settings || {});

  const log = { transfersOut: [], packetsOut: [], writes: [], control: [], events: [], packetsIn: [], inTransfers: 0, outTransfers: 0,
                controlPending: 0, controlPendingMost: 0 };
  let module = null;
  let loading = null;
  function loadModule() {
    if (module) return Promise.resolve(module);
    if (!loading) {
      loading = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = s.moduleUrl;
        script.onload = () => resolve();
        script.onerror = () => reject(new Error('stand-in: the device module did not load'));
        document.head.appendChild(script);
      }).then(() => KalviSimDevice({ locateFile: (f) => s.moduleUrl.replace(/[^/]*$/, '') + f })).then((m) => {
        module = m;
        if (!m.ccall('sd_create', 'number', ['string'], [s.words.join('\n')])) throw new Error('stand-in: bad words');
        return m;
      });
    }
    return loading;
  }
  function domError(name, text) {
    return new DOMException(text, name);
  }

  const usb = new EventTarget();
  const device = {
    vendorId: 0x10c4, productId: s.productId, serialNumber: 'STANDIN1',
    productName: 'Program box (stand-in)', manufacturerName: 'Stand-in',
    configurations: [{
      configurationValue: 1,
      interfaces: [{
        interfaceNumber: 0, claimed: false,
        alternates: [{
          alternateSetting: 0, interfaceClass: 0xff, interfaceSubclass: 0, interfaceProtocol: 0,
          endpoints: [
            { endpointNumber: 1, direction: 'in', type: 'bulk', packetSize: PACKET },
            { endpointNumber: 1, direction: 'out', type: 'bulk', packetSize: PACKET },
          ],
        }],
      }],
    }],
    configuration: null,
    opened: false,
  };
  let plugged = true;
  let granted = s.grantedBefore;
  // Transfers that closing the device ends: each a function that rejects it.
  const endOnClose = new Set();
  function pendUntilClosed(ms) {
    // Settles after ms (never when ms is Infinity) with true, or with false
    // when the device is closed or pulled first.
    return new Promise((resolve) => {
      const end = () => { endOnClose.delete(end); clearTimeout(timer); resolve(false); };
      const timer = ms === Infinity ? null : setTimeout(() => { endOnClose.delete(end); resolve(true); }, ms);
      endOnClose.add(end);
    });
  }
  function endPending() {
    for (const end of [...endOnClose]) end();
  }
  let claimed = false;
  let inHalted = false;
  let writeBuffer = [];
  // Answers: each a list of bytes readable from a moment on, sent in
  // packets of its own.
  const answers = [];
  const pendingIn = [];  // transfers waiting for a packet
  let inTimer = null;
  // A device answers on its own time, hidden tab or not: there the page's
  // timers run once a second at most, so the wait is made of message
  // turns instead.
  const turns = new MessageChannel();
  const turnQueue = [];
  turns.port1.onmessage = () => { const step = turnQueue.shift(); if (step) step(); };
  function later(fn, ms) {
    if (!document.hidden) return setTimeout(fn, ms);
    const due = performance.now() + ms;
    const step = () => {
      if (performance.now() >= due) fn();
      else {
        turnQueue.push(step);
        turns.port2.postMessage(0);
      }
    };
    step();
    return true;
  }

  function check(needClaim) {
    if (!plugged) throw domError('NotFoundError', 'The device was disconnected.');
    if (!device.opened) throw domError('InvalidStateError', 'The device must be opened first.');
    if (needClaim && !claimed) throw domError('InvalidStateError', 'The interface must be claimed first.');
  }

  function unplug() {
    if (!plugged) return;
    plugged = false;
    device.opened = false;
    claimed = false;
    log.events.push('unplug');
    endPending();
    for (const p of pendingIn.splice(0)) p.reject(domError('NotFoundError', 'The device was disconnected.'));
    setTimeout(() => {
      const e = new Event('disconnect');
      e.device = device;
      usb.dispatchEvent(e);
    }, 0);
  }

  // Serves waiting IN transfers from the answers whose time has come.
  function serveIn() {
    inTimer = null;
    const now = performance.now();
    while (pendingIn.length && answers.length && answers[0].at <= now) {
      const answer = answers[0];
      const p = pendingIn.shift();
      if (inHalted) {
        p.resolve({ status: 'stall', data: new DataView(new ArrayBuffer(0)) });
        continue;
      }
      let packet;
      if (answer.bytes.length === 0) {
        packet = [];  // the zero-length packet that ends a whole-packet answer
        answers.shift();
      } else {
        packet = answer.bytes.splice(0, Math.min(PACKET, p.length));
        if (answer.bytes.length === 0) {
          answers.shift();
          if (answer.endWithZeroLength) answers.unshift({ at: answer.at, bytes: [], endWithZeroLength: false });
        }
      }
      log.packetsIn.push(packet.length);
      const buffer = new Uint8Array(packet).buffer;
      p.resolve({ status: 'ok', data: new DataView(buffer) });
      if (packet.length > 0 && (answers.length === 0 || answers[0] !== answer) && module && module._sd_after_read()) unplug();
    }
    if (pendingIn.length && answers.length && !inTimer) inTimer = later(serveIn, Math.max(0, answers[0].at - performance.now()));
  }

  // A whole write as the device took it: the simulated box answers it.
  function deliverWrite(bytes) {
    log.writes.push(bytes.length);
    const m = module;
    const p = m._malloc(Math.max(1, bytes.length));
    m.HEAPU8.set(bytes, p);
    const n = m._sd_write(p, bytes.length);
    m._free(p);
    if (n <= 0) return;
    const reply = Array.from(m.HEAPU8.subarray(m._sd_reply(), m._sd_reply() + n));
    answers.push({ at: performance.now() + s.latencyMs, bytes: reply,
                   endWithZeroLength: s.zeroLengthAfterFullReplies && reply.length % PACKET === 0 });
    serveIn();
  }

  Object.assign(device, {
    async open() {
      if (!plugged) throw domError('NotFoundError', 'The device was disconnected.');
      log.events.push('open');
      device.opened = true;
    },
    async close() {
      log.events.push('close');
      device.opened = false;
      claimed = false;
      endPending();
      for (const p of pendingIn.splice(0)) p.reject(domError('AbortError', 'The transfer was cancelled.'));
    },
    async selectConfiguration(value) {
      check(false);
      if (value !== 1) throw domError('NotFoundError', 'The configuration value provided is not supported by the device.');
      device.configuration = device.configurations[0];
      log.events.push('configure');
    },
    async claimInterface(number) {
      check(false);
      if (!device.configuration) throw domError('InvalidStateError', 'The device must have a configuration selected.');
      if (number !== 0) throw domError('NotFoundError', 'The interface number provided is not supported by the device in its current configuration.');
      if (s.claimFails) throw domError('NetworkError', 'Unable to claim interface.');
      claimed = true;
      log.events.push('claim');
    },
    async releaseInterface() {
      check(true);
      claimed = false;
      log.events.push('release');
    },
    async controlTransferOut(setup, data) {
      check(true);
      log.control.push({ direction: 'out', ...setup, length: data ? data.byteLength : 0 });
      if (s.controlSilent) {
        log.controlPending += 1;
        log.controlPendingMost = Math.max(log.controlPendingMost, log.controlPending);
        await pendUntilClosed(Infinity);
        log.controlPending -= 1;
        throw domError('AbortError', 'The transfer was cancelled.');
      }
      // The box's flush empties what it would still send.
      if (setup.requestType === 'vendor' && setup.request === 0x02 && setup.value === 0x0001) {
        answers.length = 0;
        writeBuffer = [];
      }
      return { status: 'ok', bytesWritten: 0 };
    },
    async controlTransferIn(setup, length) {
      check(true);
      log.control.push({ direction: 'in', ...setup, length });
      return { status: 'stall', data: null };
    },
    async forget() {
      granted = false;
      log.events.push('forget');
    },
    async clearHalt(direction, endpoint) {
      check(true);
      log.events.push(`clear-halt-${direction}-${endpoint}`);
      if (direction === 'in') inHalted = false;
      serveIn();
    },
    transferIn(endpoint, length) {
      try {
        check(true);
      } catch (e) {
        return Promise.reject(e);
      }
      if (endpoint !== 1) return Promise.reject(domError('NotFoundError', 'The specified endpoint is not part of a claimed and selected alternate interface.'));
      log.inTransfers += 1;
      if (s.stallInOnTransfer && log.inTransfers === s.stallInOnTransfer) inHalted = true;
      if (inHalted) {
        log.events.push('stall-in');
        return Promise.resolve({ status: 'stall', data: new DataView(new ArrayBuffer(0)) });
      }
      return new Promise((resolve, reject) => {
        pendingIn.push({ resolve, reject, length });
        serveIn();
      });
    },
    async transferOut(endpoint, data) {
      check(true);
      if (endpoint !== 1) throw domError('NotFoundError', 'The specified endpoint is not part of a claimed and selected alternate interface.');
      log.outTransfers += 1;
      const bytes = Array.from(new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength));
      log.transfersOut.push(bytes.length);
      if (s.unplugOnWrite && log.outTransfers === s.unplugOnWrite) {
        // Part of the transfer went out before the box was pulled.
        unplug();
        throw domError('NetworkError', 'A transfer error has occurred.');
      }
      await loadModule();
      if (s.holdOutTransfer && log.outTransfers === s.holdOutTransfer) {
        log.events.push('out-held');
        if (!(await pendUntilClosed(s.holdOutMs))) {
          log.events.push('held-out-ended');
          throw domError('AbortError', 'The transfer was cancelled.');
        }
        log.events.push('held-out-delivered');
      }
      // The endpoint sees packets; a short one (or a zero-length one) ends a write.
      let offset = 0;
      do {
        const packet = bytes.slice(offset, offset + PACKET);
        offset += PACKET;
        log.packetsOut.push(packet.length);
        writeBuffer.push(...packet);
        if (packet.length < PACKET) {
          const whole = writeBuffer;
          writeBuffer = [];
          deliverWrite(whole);
        }
      } while (offset < bytes.length);
      return { status: 'ok', bytesWritten: bytes.length };
    },
  });

  Object.assign(usb, {
    async getDevices() {
      log.getDevices = (log.getDevices || 0) + 1;
      await loadModule();
      return granted && plugged ? [device] : [];
    },
    async requestDevice(options) {
      await loadModule();
      const classes = device.configurations.flatMap((c) => c.interfaces.flatMap((i) => i.alternates.map((a) => a.interfaceClass)));
      const fits = (f) => (f.vendorId === undefined || f.vendorId === device.vendorId) &&
        (f.productId === undefined || f.productId === device.productId) &&
        (f.classCode === undefined || classes.includes(f.classCode));
      const matches = ((options && options.filters) || []).some(fits) && !((options && options.exclusionFilters) || []).some(fits);
      log.events.push(`request-device:${matches}`);
      if (!matches || !plugged) throw domError('NotFoundError', 'No device selected.');
      granted = true;
      return device;
    },
  });
  usb.onconnect = null;
  usb.ondisconnect = null;

  Object.defineProperty(Navigator.prototype, 'usb', { get: () => usb, configurable: true });
  window.__usbStandIn = {
    log,
    settings: s,
    dump(dir) {
      if (!module) return null;
      try { module.FS.mkdir(dir); } catch (e) { /* already there */ }
      return module.ccall('sd_dump', 'number', ['string'], [dir]) ? {
      box: Array.from(module.FS.readFile(`${dir}/box-flash.bin`)), esc: Array.from(module.FS.readFile(`${dir}/esc-received.bin`)),
      } : null;
    },
    unplug,
  };
}
