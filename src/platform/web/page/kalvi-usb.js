// The program box over WebUSB: the JavaScript half of the vendor library
// (webusb_library.cpp is the other). It finds the boxes the user granted,
// opens and claims them, sends the vendor requests it is given, reads the
// IN endpoint one packet at a time into a receive ring for as long as a
// box is open, and writes with a zero-length packet after a write of whole
// packets. Arrivals and removals of granted boxes become page events.
// The program runs in a Worker and calls these through worker_bridge.js;
// what the box sends goes straight into a receive ring in the program's
// memory, which the program reads without asking the page.
'use strict';

(function () {
  // The box's ids come from the program (start), which also decides for
  // every device the browser shows whether it is a box: the same rule as
  // the desktop's, so the vendor's USB-serial bridges stay out.
  let identity = null;
  const DEVICE_STRING_PATH = 2, DEVICE_STRING_VID = 3, DEVICE_STRING_PID = 4;
  const DBT_DEVICEARRIVAL = 0x8000, DBT_DEVICEREMOVECOMPLETE = 0x8004;

  const usb = navigator.usb;
  // A stable name per device for as long as the page lives: WebUSB tells
  // nothing of buses and ports.
  const names = new WeakMap();
  let nextName = 1;
  function pathOf(device) {
    if (!names.has(device)) names.set(device, `webusb-${nextName++}${device.serialNumber ? `-${device.serialNumber}` : ''}`);
    return names.get(device);
  }
  function isProgramBox(device) {
    if (!identity || !window.Module || !Module._kalvi_is_program_box) return false;
    let vendorSpecific = device.configurations && device.configurations.length ? 0 : -1;
    for (const config of device.configurations || [])
      for (const iface of config.interfaces)
        for (const alt of iface.alternates) if (alt.interfaceClass === identity.vendorSpecificClass) vendorSpecific = 1;
    return Module._kalvi_is_program_box(device.vendorId, device.productId, vendorSpecific) !== 0;
  }
  // Boxes that left a vendor request unanswered: sent none again while
  // they stay plugged in, as the libusb layer does, so that each poll's
  // open and close does not wait out the same silence.
  const silent = new WeakSet();
  // The page's catalogue (kalvi-page.js).
  const tr = (text) => (window.KalviPage ? KalviPage.tr(text) : text);
  const format = (text, ...args) => (window.KalviPage ? KalviPage.format(text, ...args) : text);
  function hex4(n) {
    return n.toString(16).toUpperCase().padStart(4, '0');
  }
  function message(e) {
    return e && e.message ? e.message : String(e);
  }
  // The page's clock, which leaves out the time the page was stopped.
  const clock = () => (window.KalviPage ? KalviPage.clock() : performance.now());
  // Calls fn after ms on that clock; returns what cancels it.
  function after(ms, fn) {
    const end = clock() + ms;
    let timer = null;
    const check = () => {
      const left = end - clock();
      if (left <= 0) {
        timer = null;
        fn();
      } else {
        const due = performance.now() + left;
        timer = setTimeout(() => { if (window.KalviPage) KalviPage.woke(due); check(); }, left);
      }
    };
    check();
    return () => { if (timer !== null) clearTimeout(timer); timer = null; };
  }
  // A promise that gives up after ms: 'timeout' instead of its value. Its
  // timer ends with it, so that a box written page after page does not
  // leave a timer behind for every write.
  function within(promise, ms) {
    let settled = false, cancel = null;
    const timeout = new Promise((resolve) => {
      cancel = after(ms, () => resolve(settled ? promise : 'timeout'));
    });
    return Promise.race([promise.finally(() => { settled = true; }), timeout]).finally(() => cancel());
  }

  const handles = new Map();  // handle number: open box
  let nextHandle = 0x100;

  // The receive rings, one per open box, in the program's memory (the
  // program gives their place in start): header words (bytes written,
  // bytes taken, live, handle), then the bytes. worker_bridge.js has the
  // same layout. A handle's ring is the one of its number modulo RING_SLOTS.
  const RING_SLOTS = 4, RING_HEADER = 16, RING_SIZE = 16384;
  const ringAt = (handle) => identity.rings + (handle % RING_SLOTS) * (RING_HEADER + RING_SIZE);
  const words = (at) => new Int32Array(Module.memoryBuffer(), at, 4);
  function ringOpen(handle) {
    const w = words(ringAt(handle));
    Atomics.store(w, 0, 0);
    Atomics.store(w, 1, 0);
    Atomics.store(w, 2, 1);
    Atomics.store(w, 3, handle);
    return ringAt(handle);
  }
  // The program's read ends at once when the box is gone or closed.
  function ringEnd(open, closed) {
    const w = words(open.ring);
    if (Atomics.load(w, 3) !== open.handle) return;
    Atomics.store(w, 2, 0);
    if (closed) Atomics.store(w, 3, 0);
    Atomics.notify(w, 0);
  }
  function ringRoom(open) {
    const w = words(open.ring);
    return RING_SIZE - ((Atomics.load(w, 0) - Atomics.load(w, 1)) | 0);
  }
  function ringPut(open, bytes) {
    const w = words(open.ring);
    if (Atomics.load(w, 3) !== open.handle) return;
    const data = new Uint8Array(Module.memoryBuffer(), open.ring + RING_HEADER, RING_SIZE);
    let written = Atomics.load(w, 0);
    for (const b of bytes) {
      data[(written >>> 0) % RING_SIZE] = b;
      written = (written + 1) | 0;
    }
    Atomics.store(w, 0, written);
    Atomics.notify(w, 0);
  }
  function freeHandle() {
    const busy = new Set([...handles.keys()].map((h) => h % RING_SLOTS));
    if (busy.size >= RING_SLOTS) return -1;
    let h = nextHandle;
    while (busy.has(h % RING_SLOTS)) h += 1;
    nextHandle = h + 1;
    return h;
  }

  function handleOf(device) {
    for (const [h, open] of handles) if (open.device === device) return h;
    return -1;
  }

  function setupOf(type) {
    return {
      requestType: ((type >> 5) & 3) === 2 ? 'vendor' : ((type >> 5) & 3) === 1 ? 'class' : 'standard',
      recipient: ['device', 'interface', 'endpoint', 'other'][type & 0x1f] || 'device',
    };
  }

  // Requests of one open or close: a stall or a bus error goes on to the
  // next one, no answer in time ends them ('silent'), a vanished box fails
  // them ('gone').
  async function sendRequests(device, list, budgetMs) {
    if (silent.has(device)) return 'ok';
    const end = clock() + budgetMs;
    for (const [type, request, value, index] of list) {
      const setup = Object.assign(setupOf(type), { request, value, index });
      const left = end - clock();
      if (left <= 0) break;
      const transfer = type & 0x80 ? device.controlTransferIn(setup, 64) : device.controlTransferOut(setup);
      let outcome;
      try {
        outcome = await within(transfer, left);
      } catch (e) {
        if (e && e.name === 'NotFoundError') return 'gone';
        continue;
      }
      if (outcome === 'timeout') {
        silent.add(device);
        return 'silent';
      }
    }
    return 'ok';
  }

  // Opens the device and claims the box's interface; a problem text, or
  // '' when it is ready.
  async function claim(device) {
    try {
      if (!device.opened) await device.open();
      if (device.configuration === null) await device.selectConfiguration(device.configurations[0].configurationValue);
    } catch (e) {
      return format(tr('The program box was found but cannot be opened: %s. Unplug it, plug it in again and reload the page.'), message(e));
    }
    try {
      await device.claimInterface(0);
    } catch (e) {
      try { await device.close(); } catch (e2) { /* nothing more to do */ }
      return tr('The program box was found but this page cannot claim it: another program or driver holds it. ' +
        'On Linux, install the udev rule that frees it from the serial driver (see the README), then unplug the box ' +
        'and plug it in again; close any other tab or program that uses the box.');
    }
    return '';
  }

  // WebUSB cannot cancel one transfer, and a transfer given up on may
  // still reach the box long after the program was told it failed (half a
  // page written after the write was reported lost). Closing the device
  // ends every transfer it has pending; the box is then opened and claimed
  // again under the same handle, its receive ring kept.
  async function endPendingTransfers(open) {
    const reading = open.reading;
    open.restarting = true;
    try { await open.device.close(); } catch (e) { /* closed or gone: ended either way */ }
    await reading;
    open.restarting = false;
    if (!open.live) return;
    if (await claim(open.device)) {
      open.live = false;
      ringEnd(open, false);
      return;
    }
    open.reading = readLoop(open);
  }

  // The IN endpoint, one packet at a time, for as long as the box is open.
  async function readLoop(open) {
    while (open.live && !open.restarting) {
      // A ring the program has not emptied takes no more for a while, as a
      // device's buffer that the host does not read holds its packets.
      if (ringRoom(open) < open.inPacket) {
        await new Promise((r) => setTimeout(r, 5));
        continue;
      }
      let result;
      try {
        result = await open.device.transferIn(open.inEndpoint, open.inPacket);
      } catch (e) {
        // Closed, or gone: the loop ends. Anything else (a transaction
        // error) is tried again after a moment, as a box may recover.
        if (!open.live || open.restarting || (e && (e.name === 'NotFoundError' || e.name === 'AbortError' || e.name === 'InvalidStateError'))) break;
        await new Promise((r) => setTimeout(r, 5));
        continue;
      }
      if (result.status === 'stall') {
        try { await open.device.clearHalt('in', open.inEndpoint); } catch (e) { /* the next read tells */ }
        continue;
      }
      if (result.data && result.data.byteLength > 0 && open.live) {
        ringPut(open, new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength));
      }
    }
  }

  const lib = {
    notify: false,
    lastProblem: '',
    counted: [],
    available() { return !!usb; },
    // The program takes WebUSB with the box's ids: the chooser is offered
    // from now on, never on a page that simulates or could not start.
    start(ids) {
      if (!usb) return false;
      identity = ids;
      const choose = document.getElementById('choose-box');
      if (choose && !choose.dataset.wired) {
        choose.dataset.wired = '1';
        choose.addEventListener('click', () => lib.choose());
      }
      if (choose) choose.hidden = false;
      return true;
    },
    // Every granted box attached now.
    async count() {
      lib.lastProblem = '';
      try {
        lib.counted = (await usb.getDevices()).filter(isProgramBox);
      } catch (e) {
        return -1;
      }
      return lib.counted.length;
    },
    deviceString(index, option) {
      const device = lib.counted[index];
      if (!device) return null;
      if (option === DEVICE_STRING_PATH) return pathOf(device);
      if (option === DEVICE_STRING_VID) return hex4(device.vendorId);
      if (option === DEVICE_STRING_PID) return hex4(device.productId);
      return null;
    },
    async open(index, requests, budgetMs, zeroLengthAfterFull) {
      const device = lib.counted[index];
      if (!device) return -1;
      const already = handleOf(device);
      if (already >= 0) return already;
      const problem = await claim(device);
      if (problem) {
        lib.lastProblem = problem;
        return -1;
      }
      const iface = device.configuration.interfaces.find((i) => i.interfaceNumber === 0);
      const alt = iface && (iface.alternates.find((a) => a.alternateSetting === 0) || iface.alternates[0]);
      const bulk = (dir) => alt && alt.endpoints.find((e) => e.type === 'bulk' && e.direction === dir);
      const inEp = bulk('in'), outEp = bulk('out');
      if (!inEp || !outEp) {
        lib.lastProblem = tr('The program box was found but does not offer the expected USB interface.');
        try { await device.close(); } catch (e) { /* nothing more to do */ }
        return -1;
      }
      const sent = await sendRequests(device, requests, budgetMs);
      if (sent === 'gone') {
        lib.lastProblem = tr('The program box was unplugged while it was being opened.');
        return -1;
      }
      const handle = freeHandle();
      if (handle < 0) {
        lib.lastProblem = tr('The program box was found but cannot be opened: too many boxes are open.');
        try { await device.close(); } catch (e) { /* nothing more to do */ }
        return -1;
      }
      const open = {
        device, live: true, handle, ring: ringOpen(handle),
        inEndpoint: inEp.endpointNumber, inPacket: inEp.packetSize || 64,
        outEndpoint: outEp.endpointNumber, outPacket: outEp.packetSize || 64,
        zeroLengthAfterFull,
      };
      handles.set(handle, open);
      if (sent === 'silent') {
        // The unanswered request is still pending on the device.
        await endPendingTransfers(open);
        if (!open.live) {
          handles.delete(handle);
          ringEnd(open, true);
          lib.lastProblem = tr('The program box was found but cannot be opened again after it left a request unanswered. ' +
            'Unplug it, plug it in again and reload the page.');
          return -1;
        }
      } else {
        open.reading = readLoop(open);
      }
      return handle;
    },
    async close(handle, requests, budgetMs) {
      const open = handles.get(handle);
      if (!open) return 1;
      handles.delete(handle);
      ringEnd(open, true);
      const gone = !open.live;
      open.live = false;
      if (!gone && (await sendRequests(open.device, requests, budgetMs)) === 'ok') {
        try { await open.device.releaseInterface(0); } catch (e) { /* closing anyway */ }
      }
      // Closing also ends whatever is left pending: an unanswered request,
      // the read of the IN endpoint.
      try { await open.device.close(); } catch (e) { /* already closed, or gone */ }
      return 0;
    },
    // The number of bytes that went out, or -1.
    async write(handle, bytes, timeoutMs) {
      const open = handles.get(handle);
      if (!open || !open.live) return -1;
      const end = clock() + timeoutMs;
      try {
        const result = await within(open.device.transferOut(open.outEndpoint, bytes), timeoutMs);
        if (result === 'timeout') {
          await endPendingTransfers(open);
          return -1;
        }
        if (result.status === 'stall') {
          try { await open.device.clearHalt('out', open.outEndpoint); } catch (e) { /* the next write tells */ }
          return -1;
        }
        // The box's bulk endpoint cannot otherwise tell where a write of
        // whole packets ends.
        if (open.zeroLengthAfterFull && bytes.length % open.outPacket === 0) {
          const zlp = await within(open.device.transferOut(open.outEndpoint, new Uint8Array(0)), Math.max(1, end - clock()));
          if (zlp === 'timeout') await endPendingTransfers(open);
          if (zlp === 'timeout' || zlp.status !== 'ok') return -1;
        }
          return result.bytesWritten;
      } catch (e) {
        return -1;
      }
    },
    setNotify(on) { lib.notify = on; },
    problem() { return lib.lastProblem; },
    // The user grants a box (the browser asks only on a click).
    async choose() {
      let device;
      try {
        device = await usb.requestDevice({
          filters: [{ vendorId: identity.vendorId, productId: identity.productId },
                    { vendorId: identity.vendorId, classCode: identity.vendorSpecificClass }],
          exclusionFilters: identity.bridges.map((productId) => ({ vendorId: identity.vendorId, productId })),
        });
      } catch (e) {
        return false;  // the user chose none
      }
      if (!isProgramBox(device)) {
        // A browser that knows no exclusions offers the bridges too.
        if (device.forget) try { await device.forget(); } catch (e) { /* it stays granted, and ignored */ }
        if (window.KalviPage) {
          KalviPage.notice(format(tr('%s (%s) is a USB-serial bridge of the box\'s chip maker, not a program box. ' +
            'Click "Choose the program box…" again and choose the box.'), device.productName || tr('That device'),
          `${hex4(device.vendorId)}:${hex4(device.productId)}`));
        }
        return false;
      }
      // A box granted while attached arrives now, as if just plugged in.
      if (isProgramBox(device) && lib.notify) KalviPage.post([3, DBT_DEVICEARRIVAL, 0, pathOf(device)]);
      return true;
    },
  };

  if (usb) {
    usb.addEventListener('connect', (e) => {
      if (isProgramBox(e.device) && lib.notify) KalviPage.post([3, DBT_DEVICEARRIVAL, 0, pathOf(e.device)]);
    });
    usb.addEventListener('disconnect', (e) => {
      const h = handleOf(e.device);
      if (h >= 0) {
        handles.get(h).live = false;
        ringEnd(handles.get(h), false);
      }
      silent.delete(e.device);
      if (isProgramBox(e.device) && lib.notify) KalviPage.post([3, DBT_DEVICEREMOVECOMPLETE, 0, pathOf(e.device)]);
    });
  }

  window.KalviUsb = lib;
})();
