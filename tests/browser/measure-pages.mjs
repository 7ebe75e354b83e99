// Times both pages with a script of 100,000 words in Debian's Chromium,
// against the real servers and service of remote_browser_host on loopback:
//   run-suite.sh --measure <remote_browser_host> [runs]
// Phone view: from the arrival of the first state of the page to the first
// frame that shows its reading (the current word underlined and in sight),
// then the cost of every later state while the reader moves on. Director
// page: the cost of every state while the reader moves on through the
// script it sent. A state's cost is its handling in the page and the style
// and layout it causes (forced at its end, so they are counted with it).
// Goals: the reading shown within 1 s, no state over a frame (16 ms).
// Prints each run and then min / median / max over the runs; exits
// non-zero when a goal is missed. Never run by make test: the times
// depend on the machine.
import { chromium } from 'playwright-core';
import { Host, deadlineMs, longPage, sleep, waitFor } from './pages-common.mjs';

const [hostPath, runsText] = process.argv.slice(2);
const runs = Number(runsText || 3);
if (!hostPath) {
  console.error('usage: measure-pages.mjs <remote_browser_host> [runs]');
  process.exit(2);
}

// Before the page's own script: every message it gets is timed, from its
// arrival to the end of the layout it caused, and the first frame after the
// first state of a reading is noted.
function instrument() {
  window.__states = [];
  const setter = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage').set;
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    set(handler) {
      setter.call(this, handler && ((event) => {
        const arrived = performance.now();
        handler.call(this, event);
        document.body.getBoundingClientRect();
        const record = { arrived, cost: performance.now() - arrived, bytes: event.data.length };
        window.__states.push(record);
        requestAnimationFrame(() => setTimeout(() => { record.framed = performance.now(); }, 0));
      }));
    },
  });
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
};
const ms = (v) => `${v.toFixed(1)} ms`;

const host = new Host(hostPath);
// Until the program's recogniser has the long script.
async function untilReading() {
  for (let i = 0; i < deadlineMs / 100; i++) {
    if ((await host.send({ cmd: 'brief' })).recognizerWordCount >= 100000) return;
    await sleep(100);
  }
  throw new Error('the program never read the long script');
}
const ports = await host.next();
const browser = await chromium.launch({
  executablePath: process.env.PELQUIN_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
const script = longPage(100000);
const results = [];
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
    await context.addInitScript(instrument);

    // ---- the phone view ----
    const view = await context.newPage();
    await view.goto(`http://127.0.0.1:${ports.browser}/`);
    await waitFor(view, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    await host.send({ cmd: 'recognizer', count: 0 });
    await view.evaluate(() => { window.__states.length = 0; });
    await host.send({ cmd: 'read', pages: [script.text] });
    await waitFor(view, () => window.__states.some((s) => s.bytes > 500000 && s.framed), null, 'the first frame');
    const phoneFirst = await view.evaluate(() => {
      const first = window.__states.find((s) => s.bytes > 500000);
      return first.framed - first.arrived;
    });
    // The reader is far into the page (the view jumps there), then moves
    // on three words a tenth of a second, for 60 states. The recogniser
    // starts on the page from its beginning once it has it.
    await untilReading();
    const place = 40000 + run * 1000; // a word, not a cue
    await host.send({ cmd: 'recognizer', count: script.offsets[place] });
    await waitFor(view, (start) => {
      const u = Array.from(document.querySelectorAll('#words span')).find((s) => s.style.textDecoration.startsWith('underline'));
      if (!u || +u.dataset.start !== start) return false;
      const r = u.getBoundingClientRect(), v = document.getElementById('scroller').getBoundingClientRect();
      return r.top >= v.top && r.bottom <= v.bottom;
    }, script.offsets[place], 'the reading shown');
    await view.evaluate(() => { window.__states.length = 0; });
    for (let step = 1; step <= 60; step++) {
      await host.send({ cmd: 'recognizer', count: script.offsets[place + step * 3] });
      await sleep(100);
    }
    await waitFor(view, () => window.__states.length >= 40, null, 'the later states');
    const phoneStates = await view.evaluate(() => window.__states.map((s) => s.cost));
    await host.send({ cmd: 'end' });
    await view.close();

    // ---- the director ----
    const director = await context.newPage();
    await director.goto(`http://127.0.0.1:${ports.director}/#${ports.token}`);
    await waitFor(director, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    await host.send({ cmd: 'recognizer', count: 0 });
    await director.evaluate((text) => {
      document.getElementById('editor').textContent = text;
      document.getElementById('editor').dispatchEvent(new Event('input'));
    }, script.text);
    await director.click('#go');
    await untilReading();
    await director.evaluate(() => { window.__states.length = 0; });
    for (let step = 1; step <= 60; step++) {
      await host.send({ cmd: 'recognizer', count: script.offsets[step * 3], levels: [0.1 + (step % 5) / 10] });
      await sleep(100);
    }
    await waitFor(director, (n) => document.getElementById('read').textContent.length >= n, script.offsets[180],
      'the read part at the last place');
    const directorStates = await director.evaluate(() => window.__states.filter((s) => s.bytes > 500000).map((s) => s.cost));
    await host.send({ cmd: 'end' });
    await director.close();
    await context.close();

    const result = { phoneFirst, phone: stats(phoneStates), director: stats(directorStates) };
    results.push(result);
    console.log(`run ${run + 1}: phone view: reading shown ${ms(phoneFirst)} after its first state; `
      + `${phoneStates.length} later states ${ms(result.phone.median)} median, ${ms(result.phone.max)} at most; `
      + `director: ${directorStates.length} states ${ms(result.director.median)} median, ${ms(result.director.max)} at most`);
  }
} finally {
  await browser.close();
  await host.send({ cmd: 'quit' });
}

const over = (pick) => stats(results.map(pick));
const line = (what, s) => console.log(`${what}: ${ms(s.min)} / ${ms(s.median)} / ${ms(s.max)} (min / median / max of ${runs} runs)`);
const first = over((r) => r.phoneFirst);
const phoneMax = over((r) => r.phone.max);
const directorMax = over((r) => r.director.max);
line('phone view, reading shown after the first state', first);
line('phone view, median state', over((r) => r.phone.median));
line('phone view, longest state', phoneMax);
line('director, median state', over((r) => r.director.median));
line('director, longest state', directorMax);
const missed = [];
if (first.max > 1000) missed.push('the phone view showed the reading later than 1 s after its first state');
if (phoneMax.max > 16) missed.push('a phone view state took longer than a frame');
if (directorMax.max > 16) missed.push('a director state took longer than a frame');
for (const m of missed) console.log(`GOAL MISSED: ${m}`);
process.exit(missed.length ? 1 : 0);
