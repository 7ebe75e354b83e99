// What the browser suite and the page measurement share: the host program
// (remote_browser_host, the real service and servers on loopback), the
// recording of a page's WebSocket frames, long scripts, and waiting for a
// condition in a page.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a wait for a condition lasts before it fails: a minute, which a
// machine busy with builds still meets.
export const deadlineMs = 60000;

// ---- the host: one JSON order per line, one JSON answer per line ----------
export class Host {
  constructor(program) {
    this.proc = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.answers = [];
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      if (!line.startsWith('{')) return;
      const answer = JSON.parse(line);
      const waiter = this.waiters.shift();
      if (waiter) waiter(answer);
      else this.answers.push(answer);
    });
  }
  next() {
    if (this.answers.length) return Promise.resolve(this.answers.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the host did not answer')), deadlineMs);
      this.waiters.push((a) => { clearTimeout(timer); resolve(a); });
    });
  }
  send(order) {
    this.proc.stdin.write(JSON.stringify(order) + '\n');
    return this.next();
  }
}

export async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: deadlineMs, polling: 50 });
  } catch (error) {
    throw new Error(`timed out waiting for ${what}`);
  }
}

// Frames the page sends and receives on its WebSocket, each with the time
// it passed. The words of a long page are kept as their number only.
export function recordFrames(page) {
  const frames = { sent: [], received: [], closes: 0, opens: 0 };
  page.on('websocket', (ws) => {
    frames.opens++;
    ws.on('framesent', (f) => frames.sent.push({ at: Date.now(), data: JSON.parse(f.payload) }));
    ws.on('framereceived', (f) => {
      try {
        const state = JSON.parse(f.payload);
        if (Array.isArray(state.words) && state.words.length > 1000) state.words = { length: state.words.length };
        state.at = Date.now();
        frames.received.push(state);
      } catch (e) { /* not JSON */ }
    });
    ws.on('close', () => frames.closes++);
  });
  return frames;
}

// A script of `count` words in lines of twelve, Latin and Cyrillic with a
// cue among them, short enough for one director message; its words and the
// offset of each word in the program's counts (words joined by single
// blanks).
export function longPage(count) {
  const words = Array.from({ length: count }, (_, i) => (i % 5 === 3 ? '[pause]' : ['word', 'сл', 'read,', '', 'text'][i % 5] + (i % 1000)));
  const lines = [];
  for (let i = 0; i < count; i += 12) lines.push(words.slice(i, i + 12).join(' '));
  const offsets = [];
  let at = 0;
  for (const w of words) { offsets.push(at); at += w.length + 1; }
  return { text: lines.join('\n'), words, offsets };
}

