// The window behaviours' table (tests/behaviours/window_behaviours.txt),
// read and run on the web page as the desktop windows' tests run it: the
// same steps, clicks by a user's hand, polls on the page's own clock.
import fs from 'node:fs';

const CONTROLS = {
  BTN_MIN: 1000, BTN_UPDATE: 1001, BTN_CLOSE: 1002, CHK_REPAIR: 1003, RADIO_BOX: 1004, RADIO_ESC: 1005,
  LED_USB_ON: 1006, LED_BOX_ON: 1007, LED_ESC_ON: 1008, LED_USB_OFF: 1009, LED_BOX_OFF: 1010, LED_ESC_OFF: 1011,
  PROCESS: 1012, VERSION: 1013,
};
const TAGS = new Set(['browser']);
const VERBS = new Set(['world', 'click', 'poll', 'file', 'expect', 'expect-now']);

function words(line) {
  const out = [];
  const re = /"([^"]*)"?|(\S+)/g;
  for (let m; (m = re.exec(line));) out.push(m[1] !== undefined ? m[1] : m[2]);
  return out;
}

export function readBehaviours(file) {
  const table = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((raw, i) => {
    let line = raw.trim();
    if (!line || line.startsWith('#')) return;
    if (line.startsWith('case ')) { table.push({ name: line.slice(5), steps: [] }); return; }
    const step = { line: i + 1, only: [] };
    if (line.startsWith('[')) {
      const end = line.indexOf(']');
      step.only = words(line.slice(1, end));
      line = line.slice(end + 1);
    }
    const w = words(line);
    if (!table.length || !VERBS.has(w[0])) throw new Error(`window_behaviours.txt:${i + 1}: cannot read "${line}"`);
    step.verb = w[0];
    step.words = w.slice(1);
    table[table.length - 1].steps.push(step);
  });
  return table;
}

// What the page shows of one condition, evaluated in the page.
function condition(c, controls) {
  const el = (name) => document.querySelector(`[data-control="${controls[name]}"]`);
  const shown = (name) => { const e = el(name); return !!e && !e.hidden && !(e.parentElement && e.parentElement.hidden); };
  const what = c[0];
  if (what === 'checked') return { held: !!el(c[1]).checked };
  if (what === 'unchecked') return { held: !el(c[1]).checked };
  if (what === 'shown') return { held: shown(c[1]) };
  if (what === 'hidden') return { held: !shown(c[1]) };
  if (what === 'enabled') return { held: !el(c[1]).disabled };
  if (what === 'disabled') return { held: !!el(c[1]).disabled };
  if (what === 'closed') return { held: document.body.dataset.state === 'closed' };
  if (what === 'lit' || what === 'dark') {
    const on = shown(`LED_${c[1]}_ON`), off = shown(`LED_${c[1]}_OFF`);
    return { held: what === 'lit' ? on && !off : off && !on };
  }
  if (what === 'text') {
    const e = el(c[1]);
    const text = c[1] === 'PROCESS' ? (e.dataset.text || '') : e.textContent;
    return { held: text.includes(c[2]), seen: `the control shows "${text}"` };
  }
  const messages = window.behaviourMessages || [];
  const seen = messages.length ? `messages: ${JSON.stringify(messages)}` : 'no message';
  if (what === 'no-message') return { held: messages.length === 0, seen };
  return { held: messages.some((m) => (what === 'message' ? m.text : m.details).includes(c[1])), seen };
}

// Answers whatever dialog is open: the file choice with the chosen file
// (or its Cancel), any other with its first button, after noting its texts.
async function answerDialogs(page, state) {
  const dialog = await page.$('dialog[open]');
  if (!dialog) return;
  const kind = await dialog.evaluate((d) => d.className);
  if (kind.includes('file-choice')) {
    if (state.file) await (await dialog.$('input[type=file]')).uploadFile(state.file);
    else await (await dialog.$('.buttons button')).click();
  } else {
    await dialog.evaluate((d) => {
      window.behaviourMessages = window.behaviourMessages || [];
      if (d.classList.contains('message') && !d.classList.contains('close-question'))
        window.behaviourMessages.push({ text: d.querySelector('.text').textContent,
                                        details: d.querySelector('.details') ? d.querySelector('.details').textContent : '' });
    });
    await (await dialog.$('.buttons button')).click();
  }
  await page.waitForFunction((d) => !d.open, { timeout: 10000 }, dialog).catch(() => {});
}

// Runs one behaviour; throws with the table's line when it does not hold.
// env: openPage(query), click(page, id), fixtures { name: path }.
export async function runBehaviour(behaviour, env) {
  const steps = behaviour.steps.filter((s) => !s.only.length || s.only.some((t) => TAGS.has(t)));
  const world = steps.filter((s) => s.verb === 'world').flatMap((s) => s.words.map((w) => `&sim-${w}`)).join('');
  const page = await env.openPage(`?simulate${world}`);
  const state = { file: null };
  try {
    for (const step of steps) {
      const where = `window_behaviours.txt:${step.line}`;
      if (step.verb === 'click') {
        await answerDialogs(page, state);
        await env.click(page, CONTROLS[step.words[0]]);
      } else if (step.verb === 'poll') {
        const until = Date.now() + 1000 * Number(step.words[0]);
        while (Date.now() < until) { await answerDialogs(page, state); await new Promise((r) => setTimeout(r, 50)); }
      } else if (step.verb === 'file') {
        const name = step.words[0];
        if (name !== 'none' && !env.fixtures[name]) throw new Error(`${where}: no fixture ${name}`);
        state.file = name === 'none' ? null : env.fixtures[name];
      } else if (step.verb === 'expect' || step.verb === 'expect-now') {
        // Three polls, or the moment before the next one, with room for a
        // busy machine: a bound, not a measure.
        const until = Date.now() + (step.verb === 'expect' ? 15000 : 3000);
        let result;
        for (;;) {
          await answerDialogs(page, state);
          result = await page.evaluate(condition, step.words, CONTROLS);
          if (result.held || Date.now() > until) break;
          await new Promise((r) => setTimeout(r, 50));
        }
        if (!result.held) throw new Error(`${where}: ${behaviour.name}: expected ${step.words.join(' ')}; ${result.seen || ''}`);
      }
    }
    if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`);
  } finally {
    await page.close();
  }
}
