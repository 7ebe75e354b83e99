// The fuzz build (make fuzz) compiles the program's sources and the fuzz
// targets with clang, while make test builds with gcc; this check keeps the
// two from drifting apart: every translation unit that the fuzz build
// compiles goes through clang's front end (-fsyntax-only), with the flags
// of its compile command, and any error fails the check.
//   node clang-syntax.mjs <build folder> <source folder>
// Qt's common headers are precompiled once for all units, so the check
// costs about a second of one core per unit.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [buildDir, sourceDir] = process.argv.slice(2).map((p) => path.resolve(p));
const clang = process.env.CLANGXX || 'clang++';
if (spawnSync(clang, ['--version']).status !== 0) {
  console.error(`${clang} is missing (make deps installs clang)`);
  process.exit(1);
}

// A command line as CMake writes it: words split at blanks, with double
// quotes and backslashes as a POSIX shell reads them.
function words(command) {
  const out = [];
  let word = null;
  for (let i = 0, quoted = false; i < command.length; i++) {
    const c = command[i];
    if (c === '\\' && i + 1 < command.length && (!quoted || '"\\$`'.includes(command[i + 1]))) {
      word = (word ?? '') + command[++i];
    } else if (c === '"') {
      quoted = !quoted;
      word = word ?? '';
    } else if (!quoted && /\s/.test(c)) {
      if (word !== null) out.push(word);
      word = null;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) out.push(word);
  return out;
}

// The flags that matter to the front end: definitions, include paths, the
// language standard. Code generation, sanitizers, dependency files and
// gcc's precompiled header are left out.
function frontEndFlags(args) {
  const flags = [];
  for (let i = 1; i < args.length; i++) {
    const a = args[i];
    if (['-o', '-MT', '-MF', '-MQ'].includes(a) || (a === '-include' && /cmake_pch\.hxx$/.test(args[i + 1] ?? ''))) {
      i++;
    } else if (a === '-include' || a === '-isystem' || a === '-I' || a === '-D') {
      flags.push(a, args[++i]);
    } else if (/^-(D|I|std=)/.test(a)) {
      flags.push(a);
    }
  }
  return flags;
}

const commands = JSON.parse(fs.readFileSync(path.join(buildDir, 'compile_commands.json'), 'utf8'));
const inTree = (file, folder) => file.startsWith(path.join(sourceDir, folder) + path.sep);
const units = commands
  .filter((c) => /\.(cpp|cc)$/.test(c.file) && (inTree(c.file, 'src') || inTree(c.file, path.join('tests', 'fuzz'))))
  .map((c) => ({ file: c.file, flags: frontEndFlags(c.arguments ?? words(c.command)), dir: c.directory }));
const seen = new Set();
const unique = units.filter((u) => !seen.has(u.file) && seen.add(u.file));
if (unique.length < 50) {
  console.error(`only ${unique.length} units found in ${buildDir}/compile_commands.json`);
  process.exit(1);
}

// One precompiled header for all: the definitions and system include
// paths of every unit together, the program's common header and the Qt
// headers nearly every unit uses. Units differ in which Qt modules they
// define, which matters nothing to a syntax check.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pelquin-clang-'));
const shared = [...new Set(unique.flatMap((u) => {
  const out = [];
  for (let i = 0; i < u.flags.length; i++) {
    if (u.flags[i] === '-isystem') out.push(`-isystem${u.flags[++i]}`);
    else if (/^-D(QT_|Q_)/.test(u.flags[i]) || /^-std=/.test(u.flags[i])) out.push(u.flags[i]);
  }
  return out;
}))];
const header = path.join(work, 'common.h');
fs.writeFileSync(header, [`#include "${path.join(sourceDir, 'cmake', 'pelquin_pch.h')}"`,
  ...['QApplication', 'QDateTime', 'QDialog', 'QDir', 'QFileInfo', 'QHBoxLayout', 'QJsonArray', 'QJsonDocument',
    'QJsonObject', 'QLabel', 'QLineEdit', 'QList', 'QLocale', 'QMenu', 'QNetworkAccessManager', 'QNetworkReply',
    'QPainter', 'QPainterPath', 'QPlainTextEdit', 'QPointer', 'QPushButton', 'QRegularExpression', 'QScreen',
    'QScrollArea', 'QThread', 'QToolButton', 'QVBoxLayout', 'QVariantAnimation', 'QWidget']
    .map((h) => `#include <${h}>`),
  ...['algorithm', 'chrono', 'functional', 'memory', 'optional', 'string', 'vector'].map((h) => `#include <${h}>`)]
  .join('\n') + '\n');
const pch = path.join(work, 'common.pch');
const built = spawnSync(clang, [...shared, '-fPIC', '-w', '-x', 'c++-header', header, '-o', pch], { encoding: 'utf8' });
// Without it the common header is read by every unit, as the build's own
// precompiled header has them do.
const pchFlags = built.status === 0 ? ['-include-pch', pch, '-Xclang', '-fno-validate-pch']
  : ['-include', path.join(sourceDir, 'cmake', 'pelquin_pch.h')];
if (built.status !== 0) console.error(`no precompiled header (checking without):\n${built.stderr}`);

const jobs = Math.max(1, Number(process.env.JOBS) || os.cpus().length);
const failures = [];
let next = 0;
async function worker() {
  while (next < unique.length) {
    const unit = unique[next++];
    const args = [...pchFlags, ...unit.flags, '-fPIC', '-w', '-fsyntax-only', unit.file];
    const result = await new Promise((resolve) => {
      const child = spawn(clang, args, { cwd: unit.dir });
      let errors = '';
      child.stderr.on('data', (d) => { errors += d; });
      child.on('close', (code) => resolve({ code, errors }));
    });
    if (result.code !== 0) failures.push({ file: path.relative(sourceDir, unit.file), errors: result.errors });
  }
}
const started = Date.now();
await Promise.all(Array.from({ length: jobs }, worker));
fs.rmSync(work, { recursive: true, force: true });
for (const f of failures) console.error(`== ${f.file}\n${f.errors}`);
console.log(`${unique.length} units through ${clang} in ${((Date.now() - started) / 1000).toFixed(1)} s: `
  + `${failures.length ? failures.length + ' failed' : 'all compile'}`);
process.exit(failures.length ? 1 : 0);
