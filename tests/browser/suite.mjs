// The phone view and director pages in Debian's Chromium, against the real
// servers and service run by remote_browser_host on loopback ports.
//   node suite.mjs <remote_browser_host> <folder for the screenshots>
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { Host, deadlineMs, longPage, recordFrames, sleep, waitFor } from './pages-common.mjs';

const [hostPath, shotsDir] = process.argv.slice(2);
if (!hostPath || !shotsDir) {
  console.error('usage: suite.mjs <remote_browser_host> <screenshot folder>');
  process.exit(2);
}
fs.mkdirSync(shotsDir, { recursive: true });

// ---- a tiny runner ---------------------------------------------------------
const results = [];
async function test(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n${error && error.stack ? error.stack : error}`);
  }
}
async function shot(page, name) {
  await page.screenshot({ path: path.join(shotsDir, name) });
}

// The state of every word on the phone view: [text, colour, underlined].
const wordLooks = () => Array.from(document.querySelectorAll('#words span'), (s) => [
  s.textContent, s.style.color, s.style.textDecoration.startsWith('underline'),
]);

const WHITE = (a) => `rgba(255, 255, 255, ${a})`;
const host = new Host(hostPath);
const hostState = () => host.send({ cmd: 'state' });
// Until the host's state (or its brief state, without the texts) holds.
async function hostUntil(predicate, what, order = 'state') {
  const until = Date.now() + deadlineMs;
  do {
    const state = await host.send({ cmd: order });
    if (predicate(state)) return state;
    await sleep(50);
  } while (Date.now() < until);
  throw new Error(`the program never reached: ${what}`);
}
const ports = await host.next();
assert.ok(ports.browserRunning && ports.directorRunning, 'both servers run: ' + JSON.stringify(ports));
const browserURL = `http://127.0.0.1:${ports.browser}/`;
let token = ports.token;

const browser = await chromium.launch({
  executablePath: process.env.PELQUIN_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });

try {
  // ==== the phone view ======================================================
  const view = await context.newPage();
  const viewFrames = recordFrames(view);
  const consoleErrors = [];
  view.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });

  await test('phone view: waiting screen while nothing is read', async () => {
    await view.goto(browserURL);
    assert.equal(await view.title(), 'Quorbell');
    await waitFor(view, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    assert.ok(await view.locator('#waiting').isVisible());
    assert.equal(await view.locator('#waiting .title').textContent(), 'Waiting for Quorbell…');
    await shot(view, 'browser-waiting.png');
  });

  // Offsets: Flag🇺🇦 0, 👩‍👩‍👧ok 6, café 10, [pause] 15, — 23, Hello, 25, <img…> 32.
  const xss = '<img/src=x/onerror=window.__pwned=1>';
  const words = ['Flag🇺🇦', '👩‍👩‍👧ok', 'cafe\u0301', '[pause]', '—', 'Hello,', xss];
  await test('phone view: reading screen with graphemes counted as the program counts them', async () => {
    assert.ok((await host.send({ cmd: 'read', pages: [words.join(' '), 'Second page'] })).ok);
    await waitFor(view, () => document.getElementById('reading').classList.contains('on'), null, 'reading screen');
    const starts = await view.evaluate(() => Array.from(document.querySelectorAll('#words span'), (s) => +s.dataset.start));
    assert.deepEqual(starts, [0, 6, 10, 15, 23, 25, 32]);
    const total = viewFrames.received.at(-1).totalCharCount;
    const last = await view.evaluate(() => { const s = document.querySelectorAll('#words span'); const l = s[s.length - 1]; return +l.dataset.start + +l.dataset.len; });
    assert.equal(last, total, 'the page and the program agree on the page length');
    // Network text is shown as text.
    assert.equal(await view.locator('#words span').nth(6).textContent(), xss + ' ');
    assert.equal(await view.locator('#words img').count(), 0);
    assert.equal(await view.evaluate(() => window.__pwned), undefined);
  });

  await test('phone view: highlight table', async () => {
    const rows = [
      // count, then per word: [colour, underlined]
      [0, [[WHITE(0.6), true], ['rgb(255, 255, 255)', false], ['rgb(255, 255, 255)', false], [WHITE(0.2), false],
        [WHITE(0.2), false], ['rgb(255, 255, 255)', false], ['rgb(255, 255, 255)', false]]],
      // Four letters of Flag🇺🇦 read: the flag need not be; the emoji word is next.
      [4, [[WHITE(0.3), false], [WHITE(0.6), true], ['rgb(255, 255, 255)', false], [WHITE(0.2), false],
        [WHITE(0.2), false], ['rgb(255, 255, 255)', false], ['rgb(255, 255, 255)', false]]],
      // Past café: the cue and the dash are never next; Hello, is.
      [15, [[WHITE(0.3), false], [WHITE(0.3), false], [WHITE(0.3), false], [WHITE(0.2), false],
        [WHITE(0.2), false], [WHITE(0.6), true], ['rgb(255, 255, 255)', false]]],
      // Five letters of "Hello," lit: the comma need not be.
      [30, [[WHITE(0.3), false], [WHITE(0.3), false], [WHITE(0.3), false], [WHITE(0.5), false],
        [WHITE(0.5), false], [WHITE(0.3), false], [WHITE(0.6), true]]],
    ];
    for (const [count, expected] of rows) {
      await host.send({ cmd: 'recognizer', count });
      try {
        await waitFor(view, (exp) => {
          const looks = Array.from(document.querySelectorAll('#words span'), (s) => [s.style.color, s.style.textDecoration.startsWith('underline')]);
          return JSON.stringify(looks) === JSON.stringify(exp);
        }, expected, `the highlight at ${count}`);
      } catch (error) {
        throw new Error(`${error.message}: ${JSON.stringify(await view.evaluate(wordLooks))}`);
      }
      if (count === 15) await shot(view, 'browser-reading.png');
    }
  });

  await test('phone view: waveform, spoken words and microphone', async () => {
    const levels = Array.from({ length: 30 }, (_, i) => (i === 0 ? 0.5 : 0.25));
    await host.send({ cmd: 'recognizer', count: 0, levels, listening: true, spoken: 'one two three four five six seven' });
    await waitFor(view, () => document.getElementById('mic').classList.contains('on'), null, 'microphone on');
    await waitFor(view, () => document.querySelector('#spoken span').textContent === 'three four five six seven', null, 'the last five spoken words');
    const bars = await view.evaluate(() => Array.from(document.querySelectorAll('#wave i'), (b) => [b.style.height, b.style.background]));
    assert.equal(bars.length, 30);
    assert.deepEqual(bars[0], ['16px', 'rgba(250, 204, 21, 0.9)']);
    assert.deepEqual(bars[1], ['8px', 'rgba(255, 255, 255, 0.15)']);
    await host.send({ cmd: 'recognizer', count: 30 });
    const total = viewFrames.received.at(-1).totalCharCount;
    const lit = Array.from({ length: 30 }, (_, i) => i / 29 <= 30 / total).filter(Boolean).length;
    await waitFor(view, (n) => Array.from(document.querySelectorAll('#wave i')).filter((b) => b.style.background.startsWith('rgba(250')).length === n, lit, `${lit} bars lit for the fraction read`);
    await shot(view, 'browser-waveform.png');
    await host.send({ cmd: 'recognizer', listening: false, spoken: '' });
    await waitFor(view, () => !document.getElementById('mic').classList.contains('on'), null, 'microphone off');
  });

  await test('phone view: timed mode moves on its own and stops while paused', async () => {
    await host.send({ cmd: 'recognizer', count: 0 });
    await host.send({ cmd: 'mode', mode: 'classic', speed: 2 });
    await waitFor(view, () => Array.from(document.querySelectorAll('#words span')).every((s) => !s.style.textDecoration.startsWith('underline')), null, 'no underline');
    const looks = await view.evaluate(wordLooks);
    assert.equal(looks[3][1], WHITE(0.4), 'a cue at 40 % in the timed modes');
    assert.equal(looks[5][1], 'rgb(255, 255, 255)');
    const counts = () => viewFrames.received.map((s) => s.highlightedCharCount);
    // Polled, never timed: a loaded machine only makes the wait longer.
    const until = async (predicate, what) => {
      for (let i = 0; i < deadlineMs / 50 && !predicate(); i++) await sleep(50);
      assert.ok(predicate(), what);
    };
    await until(() => counts().at(-1) > 0, 'the timed position moved');
    await host.send({ cmd: 'pause', paused: true });
    // States already on their way when the pause came may still arrive.
    const afterPause = counts().length + 3;
    await until(() => counts().length >= afterPause + 5, 'states keep coming while paused');
    const paused = counts().slice(afterPause);
    assert.ok(paused.every((c) => c === paused[0]), 'paused: the position holds ' + JSON.stringify(paused));
    assert.equal(viewFrames.received.at(-1).highlightWords, false);
    await host.send({ cmd: 'pause', paused: false });
    await until(() => counts().at(-1) > paused[0], 'resumed');
    await host.send({ cmd: 'mode', mode: 'wordTracking' });
  });

  await test('phone view: the end of page 1 of 2 waits for the next page, the last one is done', async () => {
    // Page 1 of 2, then page 2 of 2, each read to its end: [sign, label, screenshot].
    const ends = [['→', 'Next Page', 'browser-next-page.png'], ['✓', 'Done!', 'browser-done.png']];
    for (const [index, [sign, label, name]] of ends.entries()) {
      if (index > 0) {
        await host.send({ cmd: 'recognizer', count: 0 });
        await host.send({ cmd: 'page', index });
        await waitFor(view, () => document.getElementById('reading').classList.contains('on')
          && document.getElementById('words').textContent === 'Second page ', null, 'the second page');
      }
      await host.send({ cmd: 'recognizer', count: 1000 });
      await waitFor(view, () => document.getElementById('done').classList.contains('on'), null, `the end of page ${index + 1}`);
      assert.equal(await view.locator('#done .label').textContent(), label);
      assert.equal(await view.locator('#done .check').textContent(), sign);
      await sleep(600);
      await shot(view, name);
    }
    await host.send({ cmd: 'recognizer', count: 3 });
    await waitFor(view, () => document.getElementById('reading').classList.contains('on'), null, 'reading again');
  });

  await test('phone view: reconnects after a restart and shows the next state', async () => {
    const opens = viewFrames.opens;
    await host.send({ cmd: 'restartBrowser' });
    await waitFor(view, () => document.getElementById('reading').classList.contains('on'), null, 'the last state kept');
    for (let i = 0; i < deadlineMs / 50 && viewFrames.opens === opens; i++) await sleep(50);
    assert.ok(viewFrames.opens > opens, 'a new connection');
    await sleep(300);
    await host.send({ cmd: 'end' });
    await waitFor(view, () => document.getElementById('waiting').classList.contains('on'), null, 'waiting screen after the end');
  });

  await test('phone view: mirror from the address, remembered, and the switch', async () => {
    const mirrored = await context.newPage();
    await mirrored.goto(browserURL + '?mirror=YES');
    assert.ok(await mirrored.evaluate(() => document.body.classList.contains('mirrored')));
    assert.equal(await mirrored.getAttribute('#mirror', 'aria-pressed'), 'true');
    await shot(mirrored, 'browser-mirrored.png');
    await mirrored.goto(browserURL);
    assert.ok(await mirrored.evaluate(() => document.body.classList.contains('mirrored')), 'remembered');
    await mirrored.click('#mirror');
    assert.equal(await mirrored.getAttribute('#mirror', 'aria-pressed'), 'false');
    await mirrored.goto(browserURL + '?mirror=maybe');
    assert.ok(!(await mirrored.evaluate(() => document.body.classList.contains('mirrored'))));
    await mirrored.close();
  });

  // Timed, two pages: the view follows the position forward to the end of
  // page 1, never back (a word's trailing punctuation is no reason to jump
  // to the first word), and ends there on the next-page screen.
  await test('phone view: timed page 1 of 2 is followed forward and ends waiting for the next page', async () => {
    const long = Array.from({ length: 42 }, (_, i) => ['alpha,', 'beta.', 'gamma;', 'delta!'][i % 4]).join(' ');
    await host.send({ cmd: 'mode', mode: 'classic', speed: 7 });
    assert.ok((await host.send({ cmd: 'read', pages: [long, 'Second page'] })).ok);
    await waitFor(view, () => document.getElementById('reading').classList.contains('on')
      && document.querySelectorAll('#words span').length === 42, null, 'the long page');
    // Where the text stands, sampled while the reading screen shows.
    await view.evaluate(() => {
      window.__tops = [];
      window.__sampler = setInterval(() => {
        if (document.getElementById('reading').classList.contains('on'))
          window.__tops.push(document.getElementById('scroller').scrollTop);
      }, 20);
    });
    await waitFor(view, () => document.getElementById('done').classList.contains('on'), null, 'the end of page 1');
    const tops = await view.evaluate(() => { clearInterval(window.__sampler); return window.__tops; });
    assert.ok(Math.max(...tops) > 300, 'the page scrolled: ' + JSON.stringify(tops));
    const backwards = tops.map((t, i) => (i ? tops[i - 1] - t : 0)).filter((d) => d > 2);
    assert.deepEqual(backwards, [], 'the text never moved back');
    assert.equal(await view.locator('#done .label').textContent(), 'Next Page');
    await host.send({ cmd: 'end' });
    await host.send({ cmd: 'mode', mode: 'wordTracking' });
    await waitFor(view, () => document.getElementById('waiting').classList.contains('on'), null, 'waiting screen');
  });

  // A cue is the whole bracketed stretch, also when it holds blanks; an
  // unclosed "[" is ordinary text. [word, is a cue].
  await test('phone view: every word of a cue of several words is a cue', async () => {
    const table = [['Скажите', false], ['[показать', true], ['слайд]', true], ['дальше', false],
      ['[пауза', true], ['на', true], ['вдох]', true], ['и', false], ['[открытая', false],
      ['скобка', false]];
    try {
      assert.ok((await host.send({ cmd: 'read', pages: [table.map(([w]) => w).join(' ')] })).ok);
      await host.send({ cmd: 'recognizer', count: 0 });
      try {
        await waitFor(view, (n) => document.getElementById('reading').classList.contains('on')
          && document.querySelectorAll('#words span').length === n, table.length, 'the page with cues');
      } catch (error) {
        const last = viewFrames.received.at(-1) || {};
        throw new Error(`${error.message}: ${JSON.stringify({ active: last.isActive, done: last.isDone, words: last.words })}`);
      }
      const flags = await view.evaluate(() => Array.from(document.querySelectorAll('#words span'), (s) => s.dataset.cue === '1'));
      assert.deepEqual(flags, table.map(([, cue]) => cue));
      // Unread cue words are drawn in the dimmed cue colour, speech in the font colour.
      const expected = table.map(([, cue], i) => (i === 0 ? WHITE(0.6) : cue ? WHITE(0.2) : 'rgb(255, 255, 255)'));
      await waitFor(view, (exp) => JSON.stringify(Array.from(document.querySelectorAll('#words span'), (s) => s.style.color))
        === JSON.stringify(exp), expected, 'cue colours');
      await shot(view, 'browser-cues.png');
    } finally {
      // Ended also after a failure: the director's cases need no session running.
      await host.send({ cmd: 'end' });
    }
    await waitFor(view, () => document.getElementById('waiting').classList.contains('on'), null, 'waiting screen');
  });

  // A long page: only the words near the reading place are elements, the
  // reading shows where it is, and it follows the reader on and back.
  await test('phone view: a 100 k-word page shows the reading where it is', async () => {
    const page = longPage(100000);
    const underlined = () => {
      const u = Array.from(document.querySelectorAll('#words span')).filter((s) => s.style.textDecoration.startsWith('underline'));
      if (u.length !== 1) return null;
      const r = u[0].getBoundingClientRect(), v = document.getElementById('scroller').getBoundingClientRect();
      return { text: u[0].textContent, start: +u[0].dataset.start, seen: r.top >= v.top && r.bottom <= v.bottom };
    };
    try {
      assert.ok((await host.send({ cmd: 'read', pages: [page.text] })).ok);
      // The recogniser starts on the page from its beginning once it has it.
      await hostUntil((st) => st.recognizerWordCount >= page.words.length, 'the long page read', 'brief');
      for (const index of [50000, 50006, 99990, 10]) { // none of them a cue
        await host.send({ cmd: 'recognizer', count: page.offsets[index] });
        await waitFor(view, ([fn, start]) => { const u = eval(fn)(); return u && u.seen && u.start === start; },
          [`(${underlined})`, page.offsets[index]], `the underline on word ${index}, in sight`);
        const shown = await view.evaluate(() => document.querySelectorAll('#words span').length);
        assert.ok(shown <= 1200, `${shown} word elements for a page of 100,000 words`);
        assert.equal((await view.evaluate(`(${underlined})()`)).text, page.words[index] + ' ');
        if (index === 50006) {
          // The words read before it are dimmed, the next ones not.
          const looks = await view.evaluate((start) => {
            const spans = Array.from(document.querySelectorAll('#words span'));
            const at = spans.findIndex((s) => +s.dataset.start === start);
            return [spans[at - 1].style.color, spans[at + 1].style.color];
          }, page.offsets[index]);
          assert.deepEqual(looks, [WHITE(0.3), 'rgb(255, 255, 255)']);
          await shot(view, 'browser-long-page.png');
        }
      }
    } finally {
      // The long page leaves the program's pages, which the host's state
      // reports in full.
      await host.send({ cmd: 'read', pages: ['Short again'] });
      await host.send({ cmd: 'end' });
    }
    await waitFor(view, () => document.getElementById('waiting').classList.contains('on'), null, 'waiting screen');
  });

  await test('phone view: no script errors', async () => {
    assert.deepEqual(consoleErrors, []);
  });
  await view.close();

  // ==== the director ========================================================
  const director = await context.newPage();
  const dirFrames = recordFrames(director);
  const address = (t) => `http://127.0.0.1:${ports.director}/#${t}`;
  const sent = (type) => dirFrames.sent.filter((f) => f.data.type === type);

  await test('director: sends the token from the address and drops it from the address bar', async () => {
    await director.goto(address(token));
    assert.equal(await director.title(), 'Quorbell Director');
    await waitFor(director, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    assert.deepEqual(dirFrames.sent[0].data, { type: 'auth', text: token });
    assert.equal(new URL(director.url()).hash, '');
    assert.equal(await director.textContent('#go'), '▶ Go');
    await shot(director, 'director-idle.png');
  });

  await test('director: Go with nothing typed sends nothing', async () => {
    await director.click('#go');
    await sleep(200);
    assert.equal(sent('setText').length, 0);
    assert.equal(await director.textContent('#go'), '▶ Go');
  });

  await test('director: a script longer than one message holds is held back with the reason', async () => {
    await director.evaluate(() => {
      document.getElementById('editor').textContent = 'слово '.repeat(100000);
      document.getElementById('editor').dispatchEvent(new Event('input'));
    });
    await director.click('#go');
    const status = await director.textContent('#status');
    // In the page's own language, with the size and the limit.
    assert.match(status, /^The script is too long to send: \d+ KB, at most 1024 KB\. Shorten the text\.$/);
    assert.equal(await director.textContent('#go'), '▶ Go');
    await sleep(300);
    assert.equal(sent('setText').length, 0);
    // Nothing went over the socket, so the connection stays.
    assert.equal(await director.evaluate(() => ws.readyState), 1);
  });

  // Right after the script that was held back: the reason goes once a script is sent.
  await test('director: Go sends the normalised text and the prompter reads it', async () => {
    await director.evaluate(() => {
      document.getElementById('editor').textContent = 'Hello\t\tworld   again\r\n\r\n \r\n  Second   line\r  end \n\n';
      document.getElementById('editor').dispatchEvent(new Event('input'));
    });
    await director.click('#go');
    assert.equal(await director.textContent('#go'), '⏹ Stop');
    assert.equal(sent('setText').at(-1).data.text, 'Hello world again\nSecond line\nend');
    const state = await hostUntil((s) => s.directorIsReading, 'a director session');
    assert.deepEqual(state.recognizerWords, ['Hello', 'world', 'again', 'Second', 'line', 'end']);
    assert.equal(state.mode, 'wordTracking');
    await waitFor(director, () => document.getElementById('dot').className === 'running', null, 'the running dot');
    assert.equal(await director.textContent('#status'), 'Connected');
  });

  await test('director: the read part is locked as the reader advances', async () => {
    await host.send({ cmd: 'recognizer', count: 12, listening: true, levels: [0.1, 0.9, 0.02] });
    await waitFor(director, () => document.getElementById('read').textContent === 'Hello world ', null, 'the read part');
    // The rest stays as it was typed.
    assert.equal(await director.evaluate(() => document.getElementById('editor').textContent), 'again\r\n\r\n \r\n  Second   line\r  end \n\n');
    const read = await director.evaluate(() => { const s = getComputedStyle(document.getElementById('read')); return [s.pointerEvents, s.userSelect]; });
    assert.deepEqual(read, ['none', 'none']);
    assert.equal(await director.textContent('#progress'), Math.round(12 / 33 * 100) + '%');
    assert.ok(await director.evaluate(() => document.getElementById('mic').classList.contains('on')));
    await shot(director, 'director-reading.png');
  });

  await test('director: one updateText about 300 ms after typing, with the read count', async () => {
    await director.click('#editor');
    await director.keyboard.press('Control+End');
    await director.keyboard.insertText(' of it');
    const typedAt = Date.now();
    for (let i = 0; i < deadlineMs / 50 && sent('updateText').length === 0; i++) await sleep(50);
    await sleep(600); // and nothing after it
    const updates = sent('updateText');
    assert.equal(updates.length, 1, JSON.stringify(updates));
    assert.ok(updates[0].at - typedAt >= 200, 'sent after the pause, not on each key');
    assert.deepEqual(updates[0].data, { type: 'updateText', text: 'Hello world again\nSecond line\nend\nof it', readCharCount: 12 });
    const state = await hostUntil((s) => s.textUpdates >= 1, 'the edit');
    assert.equal(state.sessionText, 'Hello world again\nSecond line\nend\nof it');
    assert.equal(state.recognized, 12);
  });

  await test('director: the block keeps what the director typed while the reading moves on', async () => {
    await director.keyboard.insertText('  ');
    await host.send({ cmd: 'recognizer', levels: [0.3, 0.6] }); // a new state, same position
    await sleep(400);
    const kept = await director.evaluate(() => document.getElementById('editor').textContent);
    assert.ok(kept.startsWith('again\r\n') && kept.endsWith('of it  '), JSON.stringify(kept));
    await host.send({ cmd: 'recognizer', count: 18 });
    await waitFor(director, () => document.getElementById('read').textContent === 'Hello world again\n', null, 'the first line read');
    const rest = await director.evaluate(() => document.getElementById('editor').textContent);
    assert.ok(rest.startsWith('Second   line\r  end') && rest.endsWith('of it  '), JSON.stringify(rest));
    const before = sent('updateText').length;
    await director.keyboard.insertText('!');
    for (let i = 0; i < deadlineMs / 50 && sent('updateText').length === before; i++) await sleep(50);
    assert.equal(sent('updateText').at(-1).data.text, 'Hello world again\nSecond line\nend\nof it !');
  });

  await test('director: a reloaded page shows the running reading at once', async () => {
    await director.reload();
    await waitFor(director, () => document.getElementById('go').textContent === '⏹ Stop', null, 'Stop after the reload');
    assert.deepEqual(sent('auth').at(-1).data, { type: 'auth', text: token }, 'the token kept for reloads of the tab');
  });

  await test('director: Stop ends the reading', async () => {
    await director.click('#go');
    assert.equal(await director.textContent('#go'), '▶ Go');
    assert.equal(sent('stop').length, 1);
    await hostUntil((s) => !s.directorIsReading && !s.showing, 'the end of the session');
    await waitFor(director, () => document.getElementById('dot').className === 'connected', null, 'idle dot');
  });

  await test('director: the done overlay and New Script', async () => {
    await director.evaluate(() => { document.getElementById('editor').textContent = 'Short script'; });
    await director.click('#go');
    await hostUntil((s) => s.directorIsReading, 'a second session');
    await host.send({ cmd: 'recognizer', count: 100 });
    await waitFor(director, () => document.getElementById('overlay').classList.contains('on'), null, 'done overlay');
    assert.equal(await director.textContent('#go'), '▶ Go');
    await sleep(600);
    await shot(director, 'director-done.png');
    await director.click('#again');
    assert.equal(await director.evaluate(() => document.getElementById('editor').textContent + document.getElementById('read').textContent), '');
    assert.ok(!(await director.evaluate(() => document.getElementById('overlay').classList.contains('on'))));
    await host.send({ cmd: 'end' });
  });

  // A director's script of 100,000 words: the read part follows the
  // reading word by word without going through the script again (no state
  // hands the page's character splitter more than the words it moved
  // over), and an edit typed while the reader moves on carries the place
  // of the last state the page was sent (or the one before it, when the
  // newest is still on its way), never an older one.
  await test('director: a 100 k-word script keeps up with the reading, and an edit carries its latest place', async () => {
    const page = longPage(100000);
    await host.send({ cmd: 'recognizer', count: 0, levels: [0.2] });
    await director.evaluate((text) => {
      document.getElementById('editor').textContent = text;
      document.getElementById('editor').dispatchEvent(new Event('input'));
    }, page.text);
    await director.click('#go');
    await hostUntil((s) => s.directorIsReading && s.recognizerWordCount >= 100000, 'the long script read', 'brief');
    // Counts the characters the page splits into user-perceived characters.
    await director.evaluate(() => {
      window.__split = 0;
      const segment = Intl.Segmenter.prototype.segment;
      Intl.Segmenter.prototype.segment = function (text) { window.__split += String(text).length; return segment.call(this, text); };
    });
    // The reader moves on about three words a tenth of a second.
    let count = 0;
    let moving = true;
    const reader = (async () => {
      for (let step = 1; moving && step < deadlineMs / 100; step++) {
        count = page.offsets[step * 3];
        await host.send({ cmd: 'recognizer', count, levels: [0.1 + (step % 5) / 10] });
        await sleep(100);
      }
    })();
    try {
      await waitFor(director, (n) => document.getElementById('read').textContent.length >= n, page.offsets[60],
        'the read part past word 60');
      const split = await director.evaluate(() => window.__split);
      assert.ok(split < page.offsets[100], `${split} characters split for a reading of 60 words`);
      const before = sent('updateText').length;
      await director.click('#editor');
      await director.keyboard.press('Control+End');
      await director.keyboard.insertText(' fin');
      for (let i = 0; i < deadlineMs / 50 && sent('updateText').length === before; i++) await sleep(50);
      const update = sent('updateText').at(-1);
      assert.ok(update && sent('updateText').length === before + 1, 'one edit sent');
      assert.ok(update.data.text.endsWith(page.words.at(-1) + ' fin'), 'the whole script with the edit, not '
        + JSON.stringify(update.data.text.slice(-40)));
      const received = dirFrames.received.filter((f) => f.isActive && f.at <= update.at).map((f) => f.highlightedCharCount);
      const newest = received.at(-1), previous = received.at(-2);
      assert.ok(update.data.readCharCount === newest || update.data.readCharCount === previous,
        `the edit carries ${update.data.readCharCount}; the last states sent before it: ${received.slice(-4)}`);
      // The read block holds exactly the characters read at that place.
      const read = await director.evaluate(() => document.getElementById('read').textContent);
      assert.equal(page.text.slice(0, read.length).replace(/\n/g, ' '), read.replace(/\n/g, ' '));
    } finally {
      moving = false;
      await reader;
      await host.send({ cmd: 'end' });
    }
    await waitFor(director, () => document.getElementById('go').textContent === '▶ Go', null, 'Go after the end');
  });

  await test('director: Go while disconnected keeps Go', async () => {
    await host.send({ cmd: 'stopDirector' });
    await waitFor(director, () => document.getElementById('status').textContent === 'Reconnecting…', null, 'Reconnecting…');
    await director.evaluate(() => { document.getElementById('editor').textContent = 'Nobody hears this'; });
    await director.click('#go');
    assert.equal(await director.textContent('#go'), '▶ Go');
    assert.match(await director.textContent('#status'), /Not connected/);
    await shot(director, 'director-disconnected.png');
  });

  await test('director: an old token is refused after a restart, the new address works', async () => {
    const started = await host.send({ cmd: 'startDirector' });
    assert.notEqual(started.token, token);
    const closes = dirFrames.closes;
    for (let i = 0; i < deadlineMs / 100 && dirFrames.closes < closes + 2; i++) await sleep(100);
    assert.ok(dirFrames.closes >= closes + 2, 'the server keeps closing the old page');
    assert.equal((await hostState()).directorIsReading, false);
    token = started.token;
    await director.goto(address(token));
    await director.reload();
    await waitFor(director, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    await director.evaluate(() => { document.getElementById('editor').textContent = 'Accepted again'; });
    await sleep(300);
    await director.click('#go');
    await hostUntil((s) => s.directorIsReading, 'a session from the reloaded page');
    await host.send({ cmd: 'end' });
  });

  await test('director: a damaged address says so, and the right one works in the same tab', async () => {
    const tab = await context.newPage();
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    const frames = recordFrames(tab);
    await tab.goto(`http://127.0.0.1:${ports.director}/#%E0`);
    await waitFor(tab, () => /damaged/.test(document.getElementById('status').textContent), null, 'the damaged-address message');
    assert.equal(await tab.textContent('#status'), 'This address is damaged and holds no access key: open the address shown in the app');
    assert.deepEqual(errors, []);
    await sleep(300);
    assert.equal(frames.opens, 0, 'nothing to connect with');
    await shot(tab, 'director-damaged-address.png');
    await tab.goto(address(token));
    await waitFor(tab, () => document.getElementById('status').textContent === 'Connected', null, 'Connected');
    assert.deepEqual(frames.sent[0].data, { type: 'auth', text: token });
    assert.deepEqual(errors, []);
    await tab.close();
  });
  await director.close();
} finally {
  await browser.close();
}

// The host ends cleanly (the sanitizers report at its exit).
await test('the host program ends without errors', async () => {
  const exited = new Promise((resolve) => host.proc.on('exit', (code, signal) => resolve({ code, signal })));
  await host.send({ cmd: 'quit' });
  host.proc.stdin.end();
  const outcome = await Promise.race([exited, sleep(deadlineMs).then(() => ({ code: 'still running' }))]);
  assert.deepEqual(outcome, { code: 0, signal: null });
});

const failed = results.filter((r) => !r.ok);
console.log(`${results.length - failed.length} passed, ${failed.length} failed; screenshots in ${shotsDir}`);
process.exit(failed.length ? 1 : 0);
