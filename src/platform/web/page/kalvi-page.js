// The page of Kalvi: the window's controls as HTML over its picture, the
// modal dialogs, and the queue of the user's and the browser's events that
// the program (kalvi.js, compiled from the same controller as the desktop
// window) takes one at a time. Nothing here decides anything about an
// update: every click goes to the controller, which says what to show.
'use strict';

(function () {
  const IDC = {
    BTN_MIN: 1000, BTN_UPDATE: 1001, BTN_CLOSE: 1002, CHK_REPAIR: 1003, RADIO_BOX: 1004, RADIO_ESC: 1005,
    LED_USB_ON: 1006, LED_BOX_ON: 1007, LED_ESC_ON: 1008, LED_USB_OFF: 1009, LED_BOX_OFF: 1010,
    LED_ESC_OFF: 1011, PROCESS: 1012, VERSION: 1013,
  };
  // Picture ids of the program and the files drawn for them.
  const PICTURES = {
    129: 'lamp-box-dark', 130: 'lamp-box-lit', 131: 'lamp-esc-dark', 132: 'lamp-esc-lit',
    133: 'lamp-usb-dark', 134: 'lamp-usb-lit', 135: 'background', 137: 'close-pressed',
    138: 'close-normal', 139: 'min-normal', 140: 'min-pressed', 141: 'update-pressed', 142: 'update-normal',
  };
  // The lamps in the order the window creates them: the later one lies on
  // top until the first poll shows one of the two.
  const LAMPS = [
    [IDC.LED_USB_ON, 134, true], [IDC.LED_USB_OFF, 133, false],
    [IDC.LED_BOX_ON, 130, true], [IDC.LED_BOX_OFF, 129, false],
    [IDC.LED_ESC_ON, 132, true], [IDC.LED_ESC_OFF, 131, false],
  ];
  // What the picture writes beside the check box and each radio; a click
  // there is a click on the control.
  const LABEL_BOXES = {
    [IDC.CHK_REPAIR]: [37, 67, 83, 10], [IDC.RADIO_BOX]: [37, 107, 91, 10], [IDC.RADIO_ESC]: [37, 132, 23, 10],
  };
  const MB_YESNO = 4, MB_TYPEMASK = 0xF, MB_ICONMASK = 0xF0, MB_ICONERROR = 0x10, MB_ICONWARNING = 0x30;
  const IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
  const SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060;
  const ABOUT = {
    caption: '关于 Kalvi(for QX updateonly)',
    text: 'Kalvi(for QX updateonly)，1.0 版',
    second: '编程盒与电调固件升级工具',
    ok: '确定',
  };

  const $ = (id) => document.getElementById(id);
  // The page's own texts go through the program's catalogue (the program
  // hands over the chosen language's translations before the window is
  // built): tr() marks them for scripts/update-po, as Tr() does in C++.
  const translations = new Map();
  function tr(text) {
    return translations.get(text) || text;
  }
  // "%s" takes the next argument, "%2$s" a given one, "%%" is a percent
  // sign: the same placeholders as the program's own.
  function format(text, ...args) {
    let next = 0;
    return text.replace(/%(?:(\d+)\$)?s|%%/g, (m, n) => (m === '%%' ? '%' : String(args[n ? Number(n) - 1 : next++] ?? '')));
  }
  // Pictures with words on them, drawn again for each language.
  const WORDED = new Set(['background', 'update-normal', 'update-pressed']);
  function picture(id) {
    const name = PICTURES[id] && (page.language && WORDED.has(PICTURES[id]) ? `${PICTURES[id]}-${page.language}` : PICTURES[id]);
    return name ? { src: `pictures/${name}.png`, srcset: `pictures/${name}.png 1x, pictures/${name}@2x.png 2x` } : null;
  }
  function colour(c) {
    return `rgb(${c & 0xff},${(c >> 8) & 0xff},${(c >> 16) & 0xff})`;
  }

  // ---- the event queue ----
  // Entries are [kind, a, b, text] as web_page.h describes them. The
  // program, in its worker, waits on a count in its memory that each new
  // entry moves on (listen), and takes the entries from here.
  const queue = [];
  let eventCount = 0;  // where in the program's memory, once it listens
  const shared = (at, count) => new Int32Array(Module.memoryBuffer(), at, count);
  // The clock of the page's own waits (WebUSB's time-outs): the page's
  // time less the time the page could not run at all (a modal browser
  // dialog such as "Leave site?" stops it whole), of which an answer the
  // box sent meanwhile could not be taken either. Of a wake-up late by
  // more than STALL_MS only the excess is left out, and only in a tab in
  // front: a hidden one runs its timers late by design, which stops
  // nothing else. The program's worker keeps its own clock.
  const STALL_MS = 40;
  let stalledMs = 0;
  // After a wait that was due to end at dueAt (performance.now() time).
  function woke(dueAt) {
    const late = performance.now() - dueAt;
    if (late > STALL_MS && !document.hidden) stalledMs += late - STALL_MS;
  }
  function clock() {
    return performance.now() - stalledMs;
  }

  const timers = new Map();

  const page = {
    current: [0, 0, 0, ''],
    seq: 0,
    post(entry) {
      page.seq += 1;
      entry[4] = page.seq;
      if (entry[0] === 1) document.body.dataset.lastClick = String(page.seq);
      queue.push(entry);
      if (eventCount) {
        const word = shared(eventCount, 1);
        Atomics.add(word, 0, 1);
        Atomics.notify(word, 0);
      }
    },
    takeEvent() {
      if (!queue.length) return 0;
      page.current = queue.shift();
      return page.current[0];
    },
    // What the program's worker takes: the next entry, or 0.
    takeEntry() {
      return page.takeEvent() ? page.current : 0;
    },
    // The program waits on the count at this place of its memory.
    listen(at) {
      eventCount = at;
    },
    // The program's worker checks now and then that the page runs, as the
    // page's own timers and WebUSB's answers need it to: through a timer
    // in a tab in front (a page stopped by a modal dialog may still pass
    // messages on). A hidden tab runs its timers late by design, which
    // stops nothing else.
    ping() {
      return document.hidden ? 1 : new Promise((resolve) => setTimeout(() => resolve(1), 0));
    },
    clock,
    woke,

    // ---- controls ----
    control(id) { return document.querySelector(`[data-control="${id}"]`); },
    moveControl(id, x, y, w, h) {
      const el = page.control(id);
      if (!el) return;
      const box = el.classList.contains('check') ? el.parentElement : el;
      Object.assign(box.style, { left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` });
      if (id === IDC.PROCESS) page.sizeCanvas(el, w, h);
    },
    setText(id, text) {
      const el = page.control(id);
      if (!el) return;
      if (id === IDC.VERSION) el.textContent = text;
      else if (el.tagName === 'BUTTON' || el.tagName === 'CANVAS') el.setAttribute('aria-label', text);
    },
    showControl(id, show) {
      const el = page.control(id);
      if (!el) return;
      const box = el.classList.contains('check') ? el.parentElement : el;
      box.hidden = !show;
    },
    enableControl(id, enable) {
      const el = page.control(id);
      if (el && 'disabled' in el) el.disabled = !enable;
    },
    getCheck(id) {
      const el = page.control(id);
      return el && el.checked ? 1 : 0;
    },
    setCheck(id, state) {
      const el = page.control(id);
      if (el && 'checked' in el) el.checked = state === 1;
    },
    setButtonPictures(id, normal, pressed) {
      const el = page.control(id);
      if (!el) return;
      const n = picture(normal), p = picture(pressed);
      el.style.setProperty('--normal', n ? `image-set(url("${n.src}") 1x, url("${n.src.replace('.png', '@2x.png')}") 2x)` : 'none');
      el.style.setProperty('--pressed', p ? `image-set(url("${p.src}") 1x, url("${p.src.replace('.png', '@2x.png')}") 2x)` : 'none');
    },

    // ---- the window ----
    appendMenuSeparator() {
      $('menu').appendChild(Object.assign(document.createElement('hr'), { role: 'separator' }));
    },
    appendMenuItem(command, text) {
      page.addMenuItem(text, () => page.post([5, command, 0, '']));
    },
    addMenuItem(text, action) {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      // A window menu writes its access key as "&About", or as "(&A)"
      // after a Chinese text: shown without the mark, the key kept.
      let key = '';
      const shown = text.replace(/\(&(\w)\)/, (m, k) => { key = k; return ''; })
        .replace(/&(&|\w)/g, (m, c) => { if (c !== '&' && !key) key = c; return c; });
      item.textContent = shown;
      if (key) {
        item.dataset.key = key.toUpperCase();
        item.setAttribute('aria-keyshortcuts', key.toUpperCase());
      }
      item.addEventListener('click', () => { page.closeMenu(); action(); });
      $('menu').appendChild(item);
    },
    applyShape() {
      $('kalvi-window').classList.add('shaped');
      return true;
    },
    minimize() {
      $('kalvi-window').hidden = true;
      $('restore').hidden = false;
      $('restore').focus();
    },
    isMinimized() { return $('kalvi-window').hidden && !page.destroyed; },
    restore() {
      $('kalvi-window').hidden = false;
      $('restore').hidden = true;
      page.control(IDC.BTN_MIN).focus();
    },
    destroy() {
      page.destroyed = true;
      for (const id of timers.keys()) page.killTimer(id);
      $('kalvi-window').hidden = true;
      $('restore').hidden = true;
      $('closed').hidden = false;
      document.body.dataset.state = 'closed';
    },
    beginMove(x, y) {
      const win = $('kalvi-window');
      const drag = page.drag;
      if (!drag || !drag.down) return;
      const startLeft = win.offsetLeft, startTop = win.offsetTop;
      win.style.position = 'relative';
      const move = (e) => {
        win.style.left = `${(parseFloat(drag.left) || 0) + e.clientX - drag.x}px`;
        win.style.top = `${(parseFloat(drag.top) || 0) + e.clientY - drag.y}px`;
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        drag.down = false;
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
      void startLeft; void startTop;
    },

    // ---- timers: a tick is queued once, as a window system does ----
    setTimer(id, ms) {
      page.killTimer(id);
      timers.set(id, setInterval(() => {
        if (!queue.some((e) => e[0] === 2 && e[1] === id)) page.post([2, id, 0, '']);
      }, ms));
    },
    killTimer(id) {
      if (timers.has(id)) clearInterval(timers.get(id));
      timers.delete(id);
      // A tick already queued goes with its timer, as a window system drops
      // it: a poll that restarts its timer when it ends must not find the
      // next poll due before the clicks made while it ran.
      for (let i = queue.length - 1; i >= 0; i -= 1)
        if (queue[i][0] === 2 && queue[i][1] === id) queue.splice(i, 1);
    },

    // ---- modal dialogs ----
    token: 0,
    openModal(dialog) {
      // Whatever had the focus gets it back when the dialog is answered.
      dialog.returnFocus = document.activeElement;
      page.closeMenu();
      dialog.showModal();
    },
    answerModal(dialog, token, result, text) {
      page.answeredAt = performance.now();
      if (dialog.open) dialog.close();
      dialog.remove();
      page.refocus(dialog.returnFocus);
      page.post([4, token, result, text || '']);
    },
    buildDialog(caption, className) {
      const dialog = document.createElement('dialog');
      dialog.className = className;
      const title = document.createElement('h2');
      title.textContent = caption;
      title.id = `dialog-title-${page.token}`;
      dialog.setAttribute('aria-labelledby', title.id);
      dialog.appendChild(title);
      document.body.appendChild(dialog);
      return dialog;
    },
    button(text, onClick) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.addEventListener('click', onClick);
      return b;
    },
    showMessage(text, caption, flags, details) {
      const token = ++page.token;
      const dialog = page.buildDialog(caption, 'message');
      const icon = flags & MB_ICONMASK;
      dialog.dataset.icon = icon === MB_ICONERROR ? 'error' : icon === MB_ICONWARNING ? 'warning' : 'none';
      dialog.setAttribute('role', icon ? 'alertdialog' : 'dialog');
      const body = document.createElement('p');
      body.className = 'text';
      body.id = `dialog-text-${token}`;
      body.textContent = text;
      dialog.setAttribute('aria-describedby', body.id);
      dialog.appendChild(body);
      if (details) {
        const more = document.createElement('details');
        const summary = document.createElement('summary');
        summary.textContent = tr('Show Details...');
        const pre = document.createElement('pre');
        pre.className = 'details';
        pre.textContent = details;
        more.append(summary, pre);
        dialog.appendChild(more);
      }
      const row = document.createElement('div');
      row.className = 'buttons';
      const yesNo = (flags & MB_TYPEMASK) === MB_YESNO;
      const first = yesNo
        ? page.button(tr('Yes'), () => page.answerModal(dialog, token, IDYES))
        : page.button(tr('OK'), () => page.answerModal(dialog, token, IDOK));
      first.className = 'default';
      row.appendChild(first);
      if (yesNo) row.appendChild(page.button(tr('No'), () => page.answerModal(dialog, token, IDNO)));
      dialog.appendChild(row);
      // Escape: No where there is one, else OK, as a message box takes it.
      dialog.addEventListener('cancel', (e) => {
        e.preventDefault();
        page.answerModal(dialog, token, yesNo ? IDNO : IDOK);
      });
      page.openModal(dialog);
      first.focus();
      return token;
    },
    // "Name (*.hex)|*.hex|All Files (*.*)|*.*|" as the file input's accept list.
    acceptList(filter) {
      const parts = filter.split('|');
      const out = [];
      for (let i = 0; i + 1 < parts.length; i += 2) {
        for (const p of parts[i + 1].split(';')) {
          const pattern = p.trim();
          if (pattern === '*.*' || pattern === '*') return '';
          const m = /^\*(\.[^*?]+)$/.exec(pattern);
          if (m) out.push(m[1]);
        }
      }
      return out.join(',');
    },
    showFileChoice(extension, filter, readLimit) {
      const token = ++page.token;
      const dialog = page.buildDialog(tr('Open'), 'file-choice');
      const hint = document.createElement('p');
      hint.textContent = tr('Choose the file to write. It is read here, in this page, and sent nowhere else.');
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'file-input';
      input.accept = page.acceptList(filter);
      input.setAttribute('aria-label', tr('File to write'));
      const status = document.createElement('p');
      status.className = 'status';
      status.setAttribute('role', 'status');
      const row = document.createElement('div');
      row.className = 'buttons';
      const cancel = page.button(tr('Cancel'), () => page.answerModal(dialog, token, IDCANCEL));
      row.appendChild(cancel);
      dialog.append(hint, input, status, row);
      input.addEventListener('change', async () => {
        const file = input.files && input.files[0];
        if (!file) return;
        try {
          // The program reads no more than readLimit bytes of any file,
          // so a huge one is never copied whole into the page.
          const bytes = new Uint8Array(await file.slice(0, readLimit).arrayBuffer());
          const path = page.storeChosenFile(file.name, bytes);
          page.answerModal(dialog, token, IDOK, path);
        } catch (e) {
          status.textContent = format(tr('The file cannot be read: %s. Choose another one.'), e && e.message ? e.message : e);
        }
      });
      dialog.addEventListener('cancel', (e) => {
        // The system's file chooser closed without a file: its input's
        // cancel event rises to here, but the dialog stays for another try.
        if (e.target !== dialog) return;
        e.preventDefault();
        page.answerModal(dialog, token, IDCANCEL);
      });
      page.openModal(dialog);
      input.focus();
      // Straight to the system's file chooser where the click that asked
      // for it still counts as the user's.
      if (navigator.userActivation && navigator.userActivation.isActive && !page.noAutoPicker) {
        try { input.click(); } catch (e) { /* the dialog's own input remains */ }
      }
      return token;
    },
    // The chosen file, in the program's own file system: the core reads it
    // by its path as it reads any file. Only the last choice is kept.
    storeChosenFile(name, bytes) {
      const FS = Module.FS;
      const dir = '/chosen';
      try { FS.mkdir(dir); } catch (e) { /* already there */ }
      for (const old of FS.readdir(dir)) if (old !== '.' && old !== '..') FS.unlink(`${dir}/${old}`);
      let safe = String(name).replace(/[/\\\0]/g, '_');
      if (safe === '' || safe === '.' || safe === '..') safe = 'file';
      const path = `${dir}/${safe}`;
      FS.writeFile(path, bytes);
      return path;
    },
    showHistory(text, caption, path) {
      const token = ++page.token;
      const dialog = page.buildDialog(caption, 'message history');
      dialog.dataset.icon = 'none';
      const body = document.createElement('pre');
      body.className = 'text';
      body.textContent = text;
      const status = document.createElement('p');
      status.className = 'status';
      status.setAttribute('role', 'status');
      const row = document.createElement('div');
      row.className = 'buttons';
      const ok = page.button(tr('OK'), () => page.answerModal(dialog, token, IDOK));
      ok.className = 'default';
      const save = page.button(tr('Save the journal…'), () => {
        let bytes;
        try {
          bytes = Module.FS.readFile(path);
        } catch (e) {
          status.textContent = tr('No update has been recorded yet: there is nothing to save.');
          return;
        }
        page.download(bytes, 'kalvi-journal.jsonl', 'application/x-ndjson');
      });
      save.className = 'save';
      save.disabled = !path;
      row.append(ok, save);
      dialog.append(body, status, row);
      dialog.addEventListener('cancel', (e) => { e.preventDefault(); page.answerModal(dialog, token, IDOK); });
      page.openModal(dialog);
      ok.focus();
      return token;
    },
    // Bytes to the browser's downloads under a name.
    download(bytes, name, type) {
      const url = URL.createObjectURL(new Blob([bytes], { type }));
      const a = Object.assign(document.createElement('a'), { href: url, download: name });
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    },
    // A file the program wrote, downloaded and then gone from its file
    // system: the page keeps no copy.
    downloadFile(path, name) {
      const FS = Module.FS;
      let bytes;
      try {
        bytes = FS.readFile(path);
      } catch (e) {
        console.warn(`${path} could not be read: ${e && e.message ? e.message : e}`);
        return;
      }
      try { FS.unlink(path); } catch (e) { /* gone already */ }
      page.download(bytes, name, 'text/plain;charset=utf-8');
    },
    // The journal back into the browser's storage, one write at a time
    // (a second one waits for the first, then runs once for all).
    syncJournal() {
      if (!page.journalFolder || !window.Module || !Module.FS) return;
      // Only when something in the folder changed: this runs after every
      // event the program takes.
      const FS = Module.FS;
      let stamp = '';
      const walk = (dir) => {
        for (const name of FS.readdir(dir)) {
          if (name === '.' || name === '..') continue;
          const st = FS.stat(`${dir}/${name}`);
          if (FS.isDir(st.mode)) walk(`${dir}/${name}`);
          else stamp += `${dir}/${name}:${st.size}:${+st.mtime};`;
        }
      };
      try { walk(page.journalFolder); } catch (e) { return; }
      if (stamp === page.journalStamp) return;
      page.journalStamp = stamp;
      if (page.syncing) { page.syncAgain = true; return; }
      page.syncing = true;
      Module.FS.syncfs(false, (e) => {
        if (e) console.warn(`The update journal could not be kept: ${e && e.message ? e.message : e}`);
        page.syncing = false;
        if (page.syncAgain) { page.syncAgain = false; page.syncJournal(); }
      });
    },
    // One line of items chosen: a list box the arrow keys walk, OK (or
    // Enter, or a double click) takes the selected line.
    showChoice(caption, prompt, items, current) {
      const token = ++page.token;
      const dialog = page.buildDialog(caption, 'choice');
      const label = document.createElement('label');
      label.textContent = prompt;
      label.htmlFor = 'choice-list';
      const list = document.createElement('select');
      list.id = 'choice-list';
      list.size = Math.min(Math.max(items.length, 2), 8);
      items.forEach((text, i) => list.appendChild(new Option(text, String(i), false, i === current)));
      const row = document.createElement('div');
      row.className = 'buttons';
      const choose = () => { if (list.selectedIndex >= 0) page.answerModal(dialog, token, list.selectedIndex); };
      const ok = page.button(tr('OK'), choose);
      ok.className = 'default';
      const selected = () => { ok.disabled = list.selectedIndex < 0; };
      list.addEventListener('change', selected);
      list.addEventListener('dblclick', choose);
      list.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); choose(); } });
      row.append(ok, page.button(tr('Cancel'), () => page.answerModal(dialog, token, -1)));
      dialog.append(label, list, row);
      dialog.addEventListener('cancel', (e) => { e.preventDefault(); page.answerModal(dialog, token, -1); });
      selected();
      page.openModal(dialog);
      list.focus();
      return token;
    },
    // The line that says how many boxes are attached, on the panel under
    // the radios; read out when it changes.
    boxCount(text, x, y, w, h) {
      let line = $('box-count');
      if (!line) {
        line = document.createElement('div');
        line.id = 'box-count';
        line.setAttribute('role', 'status');
        $('surface').appendChild(line);
      }
      Object.assign(line.style, { left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` });
      line.textContent = text;
      line.hidden = !text;
    },
    showAbout() {
      const token = ++page.token;
      const dialog = page.buildDialog(ABOUT.caption, 'about');
      const row = document.createElement('div');
      row.className = 'about-row';
      const icon = document.createElement('img');
      Object.assign(icon, { src: 'pictures/kalvi-48.png', srcset: 'pictures/kalvi-48.png 1x, pictures/kalvi-48@2x.png 2x', alt: '', width: 32, height: 32 });
      const texts = document.createElement('div');
      const first = document.createElement('p');
      first.textContent = ABOUT.text;
      const second = document.createElement('p');
      second.textContent = ABOUT.second;
      texts.append(first, second);
      const ok = page.button(ABOUT.ok, () => page.answerModal(dialog, token, IDOK));
      ok.className = 'default';
      row.append(icon, texts, ok);
      dialog.appendChild(row);
      dialog.addEventListener('cancel', (e) => { e.preventDefault(); page.answerModal(dialog, token, IDOK); });
      page.openModal(dialog);
      ok.focus();
      return token;
    },

    // ---- the progress control ----
    sizeCanvas(canvas, w, h) {
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
    },
    paintProgress(box, corner, text, textColour, lines, pos, lower, upper) {
      const canvas = page.control(IDC.PROCESS);
      const w = parseFloat(canvas.style.width) || 400, h = parseFloat(canvas.style.height) || 25;
      const ratio = canvas.width / w;
      const g = canvas.getContext('2d');
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.clearRect(0, 0, w, h);
      // The box leaves the last column and row uncovered, as the bar's
      // geometry expects; its corners are cut round.
      const r = corner / 2;
      g.beginPath();
      g.roundRect ? g.roundRect(0.5, 0.5, w - 2, h - 2, r) : g.rect(0.5, 0.5, w - 2, h - 2);
      g.fillStyle = colour(box);
      g.fill();
      for (let i = 0; i + 3 < lines.length; i += 4) {
        if (lines[i + 2] <= lines[i + 1]) continue;
        g.fillStyle = colour(lines[i + 3]);
        g.fillRect(lines[i + 1], lines[i], lines[i + 2] - lines[i + 1], 1);
      }
      g.strokeStyle = '#000';
      g.lineWidth = 1;
      g.stroke();
      if (text) {
        g.fillStyle = colour(textColour);
        g.font = '12px "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif';
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.fillText(text, w / 2, h / 2);
      }
      canvas.setAttribute('aria-valuemin', String(lower));
      canvas.setAttribute('aria-valuemax', String(upper));
      canvas.setAttribute('aria-valuenow', String(pos));
      const percent = upper === lower ? 0 : Math.trunc(((pos - lower) / (upper - lower)) * 100);
      canvas.setAttribute('aria-valuetext', text || `${percent}%`);
      if (canvas.dataset.text !== text) page.textShownAt = performance.now();
      canvas.dataset.text = text;
    },

    // The number of the last event the controller has finished with at the
    // top level, so that a test can wait for what its click started to end.
    taking: 0,
    // Focus back where it was, or on the window when that is gone (a menu
    // item of a closed menu, a button disabled meanwhile): never lost to
    // the page, where the keyboard reaches nothing.
    refocus(element) {
      if (page.destroyed || document.querySelector('dialog[open]')) return;
      const usable = (e) => e && e.isConnected && !e.disabled && e.offsetParent !== null && e.focus;
      if (usable(element)) element.focus();
      else if (usable(page.lastFocus)) page.lastFocus.focus();
      else if (usable(page.control(IDC.BTN_MIN))) page.control(IDC.BTN_MIN).focus();
    },
    // Escape closes Kalvi for good here (there is no program to start
    // again, only the page to reload): the user is asked first.
    askClose() {
      if (page.asking) return;
      page.asking = true;
      const dialog = page.buildDialog(document.title, 'message close-question');
      dialog.dataset.icon = 'warning';
      dialog.setAttribute('role', 'alertdialog');
      const body = document.createElement('p');
      body.className = 'text';
      body.textContent = tr('Close Kalvi? To use it again you will have to reload the page.');
      const row = document.createElement('div');
      row.className = 'buttons';
      const done = (close) => {
        page.asking = false;
        if (dialog.open) dialog.close();
        dialog.remove();
        if (close) page.post([6, 0, 0, '']);
        else page.refocus(dialog.returnFocus);
      };
      const no = page.button(tr('No'), () => done(false));
      no.className = 'default';
      row.append(page.button(tr('Yes'), () => done(true)), no);
      dialog.append(body, row);
      dialog.addEventListener('cancel', (e) => { e.preventDefault(); done(false); });
      page.openModal(dialog);
      no.focus();
    },
    topLevel(idle) {
      if (!idle) page.taking = page.current[4] || 0;
      else {
        page.syncJournal();
        document.body.dataset.finished = String(page.taking);
        if (document.activeElement === document.body) page.refocus(null);
      }
      document.body.dataset.idle = idle ? '1' : '0';
    },
    ready() {
      document.body.dataset.state = 'ready';
      $('kalvi-window').hidden = false;
      page.control(IDC.BTN_MIN).focus();
      if (window.KalviPageReadyAt === undefined) window.KalviPageReadyAt = performance.now();
    },
    notice(text) {
      const n = $('notice');
      n.textContent = text;
      n.hidden = false;
    },

    // ---- the menu that stands in for the system menu ----
    openMenu(x, y) {
      const menu = $('menu');
      menu.hidden = false;
      menu.style.left = `${x}px`;
      menu.style.top = `${y}px`;
      const first = menu.querySelector('button');
      if (first) first.focus();
    },
    closeMenu() { $('menu').hidden = true; },

    // ---- start-up ----
    // The browser's languages, most wanted first, as a gettext list
    // ("de:zh_CN:en_US").
    languages() {
      return (navigator.languages || [navigator.language || '']).map((l) => l.replace(/-/g, '_')).join(':');
    },
    // The journal's folder, kept in the browser's IndexedDB and loaded now;
    // false when the browser keeps nothing (the journal then lasts as long
    // as the page).
    async mountJournal(dir) {
      const FS = Module.FS;
      try {
        FS.mkdir(dir);
        FS.mount(FS.filesystems.IDBFS, {}, dir);
        const failed = await new Promise((resolve) => FS.syncfs(true, (e) => resolve(e)));
        if (failed) throw failed;
      } catch (e) {
        console.warn(`The update journal is kept only while this page is open: ${e && e.message ? e.message : e}`);
        return false;
      }
      page.journalFolder = dir;
      return true;
    },
    // SHA-256 of bytes as 64 lower-case hex digits, null when the browser
    // has no WebCrypto.
    async sha256(bytes) {
      if (!(window.crypto && crypto.subtle)) return null;
      try {
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
      } catch (e) {
        return null;
      }
    },
    startWords() {
      // Every key is a word, so that a mistyped one is refused rather
      // than quietly ignored.
      const words = [];
      for (const [key, value] of new URLSearchParams(location.search)) words.push(value === '' ? `--${key}` : `--${key}=${value}`);
      return words;
    },
    stopped(text) {
      page.notice(text);
      $('choose-box').hidden = true;
      document.body.dataset.state = 'stopped';
    },
    build() {
      const surface = $('surface');
      const make = (tag, id, name) => {
        const el = document.createElement(tag);
        el.dataset.control = id;
        if (name) el.setAttribute('aria-label', name);
        return el;
      };
      const pictureButton = (id, name) => {
        const b = make('button', id, name);
        b.type = 'button';
        b.className = 'picture';
        b.addEventListener('click', () => page.post([1, id, 0, '']));
        return b;
      };
      const check = (id, type, name) => {
        const wrap = document.createElement('span');
        wrap.className = 'check-box';
        const input = make('input', id, name);
        input.type = type;
        input.className = 'check';
        input.id = `control-${id}`;
        if (type === 'radio') input.name = 'target';
        wrap.appendChild(input);
        const label = document.createElement('label');
        label.htmlFor = input.id;
        label.className = 'label-box';
        const [x, y, w, h] = LABEL_BOXES[id];
        Object.assign(label.style, { left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` });
        surface.appendChild(label);
        input.addEventListener('click', () => {
          if (type === 'radio') {
            // An automatic radio: checked by the click, even when it was,
            // and the other one of its group unchecked.
            input.checked = true;
            const other = id === IDC.RADIO_BOX ? IDC.RADIO_ESC : IDC.RADIO_BOX;
            page.control(other).checked = false;
          }
          page.post([1, id, 0, '']);
        });
        return [wrap, input];
      };
      // Created in the window's order; the tab order follows below.
      const min = pictureButton(IDC.BTN_MIN, tr('Minimize'));
      const update = pictureButton(IDC.BTN_UPDATE, tr('Update'));
      const close = pictureButton(IDC.BTN_CLOSE, tr('Close'));
      const [repairBox] = check(IDC.CHK_REPAIR, 'checkbox', tr('Repair mode'));
      const [radioBoxBox] = check(IDC.RADIO_BOX, 'radio', tr('Program box'));
      const [radioEscBox] = check(IDC.RADIO_ESC, 'radio', tr('ESC'));
      const progress = make('canvas', IDC.PROCESS);
      progress.setAttribute('role', 'progressbar');
      progress.setAttribute('aria-label', tr('Progress'));
      surface.append(min, update, close, repairBox, radioBoxBox, radioEscBox, progress);
      const lampNames = {
        [IDC.LED_USB_ON]: tr('USB lamp: connected'), [IDC.LED_USB_OFF]: tr('USB lamp: not connected'),
        [IDC.LED_BOX_ON]: tr('Program box lamp: connected'), [IDC.LED_BOX_OFF]: tr('Program box lamp: not connected'),
        [IDC.LED_ESC_ON]: tr('ESC lamp: connected'), [IDC.LED_ESC_OFF]: tr('ESC lamp: not connected'),
      };
      for (const [id, pic] of LAMPS) {
        const img = make('img', id);
        const p = picture(pic);
        img.src = p.src;
        img.srcset = p.srcset;
        img.alt = lampNames[id];
        img.className = 'lamp';
        surface.appendChild(img);
      }
      const version = make('span', IDC.VERSION);
      version.className = 'version';
      version.setAttribute('aria-description', tr('Firmware version'));
      version.setAttribute('aria-live', 'polite');
      surface.appendChild(version);
      // Tab order: the picture's reading order, as in the window.
      [IDC.BTN_MIN, IDC.BTN_CLOSE, IDC.CHK_REPAIR, IDC.RADIO_BOX, IDC.RADIO_ESC, IDC.BTN_UPDATE].forEach((id) => {
        page.control(id).tabIndex = 0;
      });
      surface.insertBefore(close, update);
      surface.insertBefore(repairBox, update);
      surface.insertBefore(radioBoxBox, update);
      surface.insertBefore(radioEscBox, update);

      page.addMenuItem(tr('Minimize'), () => page.post([5, SC_MINIMIZE, 0, '']));
      page.addMenuItem(tr('Close'), () => page.post([5, SC_CLOSE, 0, '']));

      surface.addEventListener('focusin', (e) => { page.lastFocus = e.target; });
      surface.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || e.target !== surface) return;
        page.drag = { down: true, x: e.clientX, y: e.clientY, left: $('kalvi-window').style.left, top: $('kalvi-window').style.top };
        const rect = surface.getBoundingClientRect();
        page.post([7, Math.round((e.clientX - rect.left) / page.scale), Math.round((e.clientY - rect.top) / page.scale), '']);
      });
      window.addEventListener('pointerup', () => { if (page.drag) page.drag.down = false; });
      surface.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        page.openMenu(e.pageX, e.pageY);
      });
      $('menu-button').addEventListener('click', () => {
        const r = $('menu-button').getBoundingClientRect();
        page.openMenu(r.left + window.scrollX, r.bottom + window.scrollY);
      });
      $('restore').addEventListener('click', () => page.restore());
      document.addEventListener('pointerdown', (e) => {
        if (!$('menu').hidden && !$('menu').contains(e.target)) page.closeMenu();
      });
      $('menu').addEventListener('keydown', (e) => {
        const items = [...$('menu').querySelectorAll('button')];
        const at = items.indexOf(document.activeElement);
        if (e.key === 'Escape') { page.closeMenu(); page.control(IDC.BTN_MIN).focus(); }
        else if (e.key === 'ArrowDown') items[(at + 1) % items.length].focus();
        else if (e.key === 'ArrowUp') items[(at - 1 + items.length) % items.length].focus();
        else if (e.key.length === 1 && items.some((i) => i.dataset.key === e.key.toUpperCase()))
          items.find((i) => i.dataset.key === e.key.toUpperCase()).click();
        else return;
        e.preventDefault();
      });
      document.addEventListener('keydown', (e) => {
        if (document.querySelector('dialog[open]') || page.destroyed) return;
        const inWindow = $('kalvi-window').contains(document.activeElement) || document.activeElement === document.body;
        if (!inWindow) return;
        if (e.key === 'Escape') { e.preventDefault(); page.askClose(); }
        else if ((e.key === ' ' && e.altKey) || (e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu') {
          e.preventDefault();
          const r = $('kalvi-window').getBoundingClientRect();
          page.openMenu(r.left + window.scrollX, r.top + window.scrollY);
        }
      });
    },
  };

  // Leaving the page ends the program mid-update, as closing the
  // desktop's window would: the box left in its bootloader, the ESC half
  // written. The browser asks the user first.
  page.updating = false;
  page.setUpdating = (running) => { page.updating = running; };
  window.addEventListener('beforeunload', (e) => {
    if (!page.updating) return;
    e.preventDefault();
    e.returnValue = '';
  });

  // Kept for use with no network once loaded. A page opened from a file,
  // or over plain http from another machine, has no service worker.
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready)
      .then(() => { document.body.dataset.offline = 'ready'; })
      .catch((e) => console.warn(`no offline use: ${e && e.message ? e.message : e}`));
  }

  // The window keeps its size in pixels of the picture, and the whole of
  // it is scaled down to a screen too small for it (a phone held
  // sideways); the controller's coordinates stay those of the picture.
  const WINDOW_WIDTH = 598, WINDOW_HEIGHT = 332;
  page.scale = 1;
  function fit() {
    const win = $('kalvi-window'), main = document.querySelector('main');
    if (!win || !main) return;
    const pad = parseFloat(getComputedStyle(main).paddingLeft) || 0;
    const below = $('page-controls').offsetHeight + 10;
    const s = Math.min(1, (document.documentElement.clientWidth - 2 * pad) / WINDOW_WIDTH,
                       (window.innerHeight - 2 * pad - below) / WINDOW_HEIGHT);
    page.scale = Math.max(0.3, s);
    win.style.setProperty('--scale', String(page.scale));
  }
  window.addEventListener('resize', fit);
  document.addEventListener('DOMContentLoaded', fit);

  window.KalviPage = page;
  // The program's module: kalvi.js fills it in.
  window.Module = {
    noInitialRun: false,
    // What the program's worker loads: kalvi.js beside the page.
    mainScriptUrlOrBlob: new URL('kalvi.js', document.baseURI).href,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
  };
  // The program runs in a Worker that shares its memory with the page,
  // which a browser allows only to a page its server isolates from other
  // sites' pages and windows. Without that nothing starts, and the page
  // says what the host has to change.
  document.addEventListener('DOMContentLoaded', () => {
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer === 'undefined') {
      page.stopped(tr('Kalvi cannot start here: the server that sends this page does not isolate it from other ' +
        'sites, and the browser then lets no program run beside the page. Whoever hosts the page has to send ' +
        'the headers "Cross-Origin-Opener-Policy: same-origin" and "Cross-Origin-Embedder-Policy: require-corp" ' +
        'with it (see "Hosting the site" in the README). No USB device was touched.'));
      return;
    }
    document.body.appendChild(Object.assign(document.createElement('script'), { src: 'kalvi.js', async: true }));
  });
  // The program says its language first thing, with its translations;
  // the window is built then, in that language.
  page.begin = (language, pairs) => {
    for (let i = 0; i + 1 < pairs.length; i += 2) translations.set(pairs[i], pairs[i + 1]);
    page.language = language;
    if (language) {
      document.documentElement.lang = language.replace('_', '-');
      document.body.classList.add(`lang-${language}`);
    }
    $('menu-button').textContent = tr('Menu');
    $('choose-box').textContent = tr('Choose the program box…');
    $('closed').textContent = tr('Kalvi has been closed. Reload the page to start it again.');
    $('menu').setAttribute('aria-label', tr('Window menu'));
    page.build();
  };
  page.tr = tr;
  page.format = format;
})();
