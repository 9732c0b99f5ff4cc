// The program box over WebUSB: the JavaScript half of the vendor library
// (webusb_library.cpp is the other). It finds the boxes the user granted,
// opens and claims them, sends the vendor requests it is given, reads the
// IN endpoint one packet at a time into a receive queue for as long as a
// box is open, and writes with a zero-length packet after a write of whole
// packets. Arrivals and removals of granted boxes become page events.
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
  // The program's clock, which leaves out the time the page was stopped.
  const clock = () => (window.KalviPage ? KalviPage.clock() : performance.now());
  // Resolves after ms on that clock, or at once when woken (wake) first.
  function waitFor(ms, onWake) {
    const end = clock() + ms;
    return new Promise((resolve) => {
      let timer;
      const done = () => { clearTimeout(timer); resolve(); };
      const check = () => {
        const left = end - clock();
        if (left <= 0) done();
        else {
          const due = performance.now() + left;
          timer = setTimeout(() => { if (window.KalviPage) KalviPage.woke(due); check(); }, left);
        }
      };
      if (onWake) onWake(done);
      check();
    });
  }
  // A promise that gives up after ms: 'timeout' instead of its value.
  function within(promise, ms) {
    let settled = false;
    return Promise.race([
      promise.finally(() => { settled = true; }),
      waitFor(ms).then(() => (settled ? promise : 'timeout')),
    ]);
  }

  const handles = new Map();  // handle number: open box
  let nextHandle = 0x100;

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
  // again under the same handle, its receive queue kept.
  async function endPendingTransfers(open) {
    const reading = open.reading;
    open.restarting = true;
    try { await open.device.close(); } catch (e) { /* closed or gone: ended either way */ }
    await reading;
    open.restarting = false;
    if (!open.live) return;
    if (await claim(open.device)) {
      open.live = false;
      open.wake();
      return;
    }
    open.reading = readLoop(open);
  }

  // The IN endpoint, one packet at a time, for as long as the box is open.
  async function readLoop(open) {
    while (open.live && !open.restarting) {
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
      if (result.data && result.data.byteLength > 0) {
        const bytes = new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength);
        for (const b of bytes) open.queue.push(b);
        open.wake();
      }
    }
    open.wake();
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
      if (window.KalviPage) KalviPage.noteYield();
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
      const open = {
        device, live: true, queue: [], waiters: [],
        inEndpoint: inEp.endpointNumber, inPacket: inEp.packetSize || 64,
        outEndpoint: outEp.endpointNumber, outPacket: outEp.packetSize || 64,
        zeroLengthAfterFull,
        wake() { const w = open.waiters; open.waiters = []; for (const r of w) r(); },
      };
      if (sent === 'silent') {
        // The unanswered request is still pending on the device.
        await endPendingTransfers(open);
        if (!open.live) {
          lib.lastProblem = tr('The program box was found but cannot be opened again after it left a request unanswered. ' +
            'Unplug it, plug it in again and reload the page.');
          return -1;
        }
      } else {
        open.reading = readLoop(open);
      }
      const handle = nextHandle++;
      handles.set(handle, open);
      if (window.KalviPage) KalviPage.noteYield();
      return handle;
    },
    async close(handle, requests, budgetMs) {
      const open = handles.get(handle);
      if (!open) return 1;
      handles.delete(handle);
      const gone = !open.live;
      open.live = false;
      if (!gone && (await sendRequests(open.device, requests, budgetMs)) === 'ok') {
        try { await open.device.releaseInterface(0); } catch (e) { /* closing anyway */ }
      }
      // Closing also ends whatever is left pending: an unanswered request,
      // the read of the IN endpoint.
      try { await open.device.close(); } catch (e) { /* already closed, or gone */ }
      open.wake();
      if (window.KalviPage) KalviPage.noteYield();
      return 0;
    },
    // Up to count bytes, waiting for them up to timeoutMs; null for an
    // unknown handle. What arrived is consumed either way.
    async read(handle, count, timeoutMs) {
      const open = handles.get(handle);
      if (!open) return null;
      const end = clock() + timeoutMs;
      while (open.queue.length < count && open.live) {
        const left = end - clock();
        if (left <= 0) break;
        await waitFor(left, (wake) => open.waiters.push(wake));
      }
      if (window.KalviPage) KalviPage.noteYield();
      return Uint8Array.from(open.queue.splice(0, Math.min(count, open.queue.length)));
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
        if (window.KalviPage) KalviPage.noteYield();
        return result.bytesWritten;
      } catch (e) {
        return -1;
      }
    },
    queued(handle) {
      const open = handles.get(handle);
      return open ? open.queue.length : -1;
    },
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
        handles.get(h).wake();
      }
      silent.delete(e.device);
      if (isProgramBox(e.device) && lib.notify) KalviPage.post([3, DBT_DEVICEREMOVECOMPLETE, 0, pathOf(e.device)]);
    });
  }

  window.KalviUsb = lib;
})();
