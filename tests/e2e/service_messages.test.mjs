// The English of the service's messages: every Chinese message in the C++ that can reach a page
// has an English text, and the translator's table of cases. Reads sources only; starts no service.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serviceTextEn, FIXED, PATTERNS } from '../../static/js/lang/service_en.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const HAN = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/;

// ---------- reading C++ ----------

const PUNCTUATION = ['::', '->', '<<', '>>', '+=', '-=', '==', '!=', '<=', '>=', '&&', '||', '++', '--'];
const ESCAPES = { n: '\n', t: '\t', r: '\r', '0': '\0', '"': '"', "'": "'", '\\': '\\', '?': '?' };

// The tokens of a C++ source: {t: 'str' | 'chr' | 'id' | 'num' | 'op', v, line}. Comments and
// preprocessor lines are dropped; literals carry their decoded text.
function tokenize(source) {
  const tokens = [];
  let i = 0;
  let line = 1;
  let lineStart = true;
  const push = (t, v, at) => tokens.push({ t, v, line: at });
  while (i < source.length) {
    const c = source[i];
    if (c === '\n') { line++; i++; lineStart = true; continue; }
    if (/\s/.test(c)) { i++; continue; }
    if (lineStart && c === '#') {
      // A directive, with its continuation lines.
      while (i < source.length && source[i] !== '\n') {
        if (source[i] === '\\' && source[i + 1] === '\n') { line++; i++; }
        i++;
      }
      continue;
    }
    lineStart = false;
    if (source.startsWith('//', i)) { while (i < source.length && source[i] !== '\n') i++; continue; }
    if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      line += (source.slice(i, stop).match(/\n/g) || []).length;
      i = stop;
      continue;
    }
    const raw = /^(?:u8|[uUL])?R"([^()\\\s]{0,16})\(/.exec(source.slice(i, i + 24));
    if (raw) {
      const close = ')' + raw[1] + '"';
      const start = i + raw[0].length;
      const end = source.indexOf(close, start);
      const text = source.slice(start, end);
      push('str', text, line);
      line += (text.match(/\n/g) || []).length;
      i = end + close.length;
      continue;
    }
    const quoted = /^(?:u8|[uUL])?(["'])/.exec(source.slice(i, i + 3));
    if (quoted) {
      const q = quoted[1];
      let j = i + quoted[0].length;
      let text = '';
      while (j < source.length && source[j] !== q) {
        if (source[j] === '\\') {
          const e = source[j + 1];
          text += ESCAPES[e] ?? '\\' + e;
          j += 2;
        } else {
          text += source[j++];
        }
      }
      push(q === '"' ? 'str' : 'chr', text, line);
      i = j + 1;
      continue;
    }
    const word = /^[A-Za-z_]\w*/.exec(source.slice(i, i + 256));
    if (word) { push('id', word[0], line); i += word[0].length; continue; }
    const num = /^\.?\d[\w.']*/.exec(source.slice(i, i + 64));
    if (num) { push('num', num[0], line); i += num[0].length; continue; }
    const op = PUNCTUATION.find((p) => source.startsWith(p, i)) ?? c;
    push('op', op, line);
    i += op.length;
  }
  return tokens;
}

// The statements of a token list: runs of tokens between ';', '{' and '}'.
function statements(tokens) {
  const out = [];
  let current = [];
  for (const tok of tokens) {
    if (tok.t === 'op' && (tok.v === ';' || tok.v === '{' || tok.v === '}')) {
      if (current.length) out.push(current);
      current = [];
    } else {
      current.push(tok);
    }
  }
  if (current.length) out.push(current);
  return out;
}

const OPEN = { '(': ')', '[': ']' };
const CLOSE = { ')': '(', ']': '[' };

function matchForward(toks, i) {
  let depth = 0;
  for (let k = i; k < toks.length; k++) {
    if (toks[k].t !== 'op') continue;
    if (OPEN[toks[k].v]) depth++;
    else if (CLOSE[toks[k].v] && --depth === 0) return k;
  }
  return toks.length - 1;
}

function matchBackward(toks, i) {
  let depth = 0;
  for (let k = i; k >= 0; k--) {
    if (toks[k].t !== 'op') continue;
    if (CLOSE[toks[k].v]) depth++;
    else if (OPEN[toks[k].v] && --depth === 0) return k;
  }
  return 0;
}

const isOp = (tok, v) => tok?.t === 'op' && tok.v === v;
const MEMBER = new Set(['.', '->', '::']);
const PREFIX = new Set(['*', '!', '&', '-']);

// The last token of the operand that starts at i (a literal run, a name with calls, members
// and indexes, or a parenthesised expression).
function operandEnd(toks, i) {
  let k = i;
  while (toks[k]?.t === 'op' && PREFIX.has(toks[k].v)) k++;
  if (toks[k]?.t === 'str') {
    while (toks[k + 1]?.t === 'str') k++;
    return k;
  }
  if (isOp(toks[k], '(')) k = matchForward(toks, k);
  for (;;) {
    const next = toks[k + 1];
    if (next?.t === 'op' && MEMBER.has(next.v) && toks[k + 2]) k += 2;
    else if (next?.t === 'op' && OPEN[next.v]) k = matchForward(toks, k + 1);
    else return k;
  }
}

// The first token of the operand that ends at j.
function operandStart(toks, j) {
  let k = j;
  if (toks[k]?.t === 'str') {
    while (toks[k - 1]?.t === 'str') k--;
  } else {
    for (;;) {
      if (toks[k]?.t === 'op' && CLOSE[toks[k].v]) k = matchBackward(toks, k);
      const prev = toks[k - 1];
      if (prev?.t === 'op' && MEMBER.has(prev.v)) { k -= 2; continue; }
      if (isOp(toks[k], '(') || isOp(toks[k], '[')) {
        if (prev?.t === 'id' || (prev?.t === 'op' && (prev.v === ')' || prev.v === ']'))) { k -= 1; continue; }
      }
      break;
    }
  }
  while (toks[k - 1]?.t === 'op' && PREFIX.has(toks[k - 1].v) &&
         !['id', 'str', 'num'].includes(toks[k - 2]?.t) && !isOp(toks[k - 2], ')')) k--;
  return k;
}

const STREAMS = /^(?:std::)?(?:cerr|cout|clog|err_?|out_?|os)$/;
// Values for the parts of a message that the code fills in.
const SAMPLE_NUMBER = '12';
const SAMPLE_TEXT = '/tmp/wp/2001';

function operandText(toks, lo, hi) {
  return toks.slice(lo, hi + 1).map((t) => t.v).join('');
}

function sampleOperand(toks, lo, hi) {
  if (toks.slice(lo, hi + 1).every((t) => t.t === 'str')) return toks.slice(lo, hi + 1).map((t) => t.v).join('');
  if (lo === hi && toks[lo].t === 'chr') return toks[lo].v;
  const code = operandText(toks, lo, hi);
  // std::string("…") is the literal itself.
  const shape = toks.slice(lo, hi + 1).map((t) => (t.t === 'str' ? '"' : t.v)).join('');
  if (/^(?:std::)?string\("\)$/.test(shape)) return toks[hi - 1].v;
  return /to_string|two_decimals|seconds_text|size\(\)|count|>>|\bhex\b/.test(code) ? SAMPLE_NUMBER : SAMPLE_TEXT;
}

// The message that the literal at index i builds: the chain of operands joined to it by '+'
// (or '<<' in a stream), the literals as they are, everything else by a sample value.
function sampleFor(toks, i) {
  let lo = operandStart(toks, i);
  let hi = operandEnd(toks, i);
  // Lifted out of std::string(…), so that the chain around the wrapper counts.
  if (isOp(toks[lo - 1], '(') && isOp(toks[hi + 1], ')') && toks[lo - 2]?.v === 'string') {
    hi += 1;
    lo -= 2;
    if (isOp(toks[lo - 1], '::') && toks[lo - 2]?.v === 'std') lo -= 2;
  }
  const parts = [[lo, hi]];
  for (let k = lo - 1; isOp(toks[k], '+') || isOp(toks[k], '<<'); ) {
    const start = operandStart(toks, k - 1);
    if (isOp(toks[k], '<<') && STREAMS.test(operandText(toks, start, k - 1))) break;
    parts.unshift([start, k - 1]);
    k = start - 1;
  }
  for (let k = hi + 1; isOp(toks[k], '+') || isOp(toks[k], '<<'); ) {
    const end = operandEnd(toks, k + 1);
    parts.push([k + 1, end]);
    k = end + 1;
  }
  return parts.map(([a, b]) => sampleOperand(toks, a, b)).join('');
}

const LEVELS = new Set(['info', 'success', 'warning', 'debug', 'error']);

// Whether the statement only writes to the console or the raw log: a print to the terminal, a
// start-up failure of the window, or a log line of another level than "error" (error lines of a
// project become its reason in the task report).
function consoleOnly(toks) {
  for (let k = 0; k < toks.length; k++) {
    const tok = toks[k];
    if (tok.t === 'id' && /^(?:f?printf|puts|say|fail_start|cout|cerr|PortSearchError)$/.test(tok.v)) return true;
    if (tok.t === 'id' && isOp(toks[k + 1], '(') && toks[k + 2]?.t === 'str' && LEVELS.has(toks[k + 2].v) &&
        isOp(toks[k + 3], ',')) {
      if (toks[k + 2].v !== 'error') return true;
    }
  }
  return false;
}

// The unpacker's lines that reach the service: what it writes to its error stream (an error line,
// one of a list of errors written later, a usage error, a file error under one); what it prints
// on its output is only logged.
function unpackerError(toks) {
  return toks.some((tok, k) =>
    (tok.t === 'id' && (tok.v === 'IoError' || tok.v === 'usage_error')) ||
    (tok.t === 'id' && tok.v === 'error' && isOp(toks[k - 1], '.') && isOp(toks[k + 1], '(')) ||
    (tok.t === 'id' && /errors$/.test(tok.v) && isOp(toks[k + 1], '.') && toks[k + 2]?.v === 'push_back') ||
    (tok.t === 'id' && /^(?:err_?|cerr)$/.test(tok.v) && isOp(toks[k + 1], '<<')) ||
    (tok.t === 'id' && tok.v === 'fail' && isOp(toks[k + 1], '(') && toks[k + 2]?.t === 'str' && isOp(toks[k + 3], ',')));
}

// Messages finished elsewhere than in the statement that holds their literal: the literal and a
// whole message made of it.
const ASSEMBLED = {
  // the head of the copy failures; the failures and the rest follow in a loop
  ' 项复制失败: ': '3 项复制失败: /tmp/wp/a -> /tmp/out/a: 不是普通文件; /tmp/wp/b -> /tmp/out/b: Permission denied; 另有 1 项未列出',
  '; 另有 ': '12 项复制失败: /tmp/wp/a -> /tmp/out/a: 链接指向复制目标之内，已跳过; 另有 11 项未列出',
  ' 项未列出': '12 项复制失败: /tmp/wp/a -> /tmp/out/a: Permission denied; 另有 11 项未列出',
  // the prefix that the report says once, before the unpacker's line
  '错误: ': '错误: 找不到输入: /tmp/wp/2001/scene.pkg',
};
// The unpacker's file errors: fail("无法打开", path) adds the path and the system's reason.
const unpackerFileError = (what) => `${what} /tmp/wp/2001/scene.pkg: No such file or directory`;

// Chinese literals deliberately left untranslated: they never reach a page.
const NOT_FOR_PAGES = [
  // The native window's start-up: shown in the console or the start-up dialog, before any page.
  '无法确定程序所在的文件夹，找不到窗口模块 ',
  '无法加载窗口模块 ',
  '未知原因',
  '窗口模块 ',
  ' 不完整（缺少 ',
  '未找到 Microsoft Edge，桌面模式需要它来显示页面',
  '未找到 Microsoft Edge',
  '网页进程崩溃',
  '网页进程超出内存限制',
  '网页进程意外退出',
  'GTK 无法打开图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）',
  'GTK 无法连接图形显示（',
  '无法创建窗口',
  '窗口模块版本不符（程序 ',
  '，模块 ',
  '窗口参数无效',
  '此版本构建时未包含 GTK 3 与 WebKitGTK 4.1',
];

const SERVICE_ROOTS = ['backend', 'platform', 'base'];
const UNPACKER_ROOTS = ['unpack/src'];

function sourcesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .map((name) => path.join(dir, String(name)))
    .filter((file) => /\.(?:cpp|h)$/.test(file) && fs.statSync(file).isFile())
    .sort();
}

function serviceSources() {
  const top = fs.readdirSync(repoRoot).filter((n) => /\.(?:cpp|h)$/.test(n)).map((n) => path.join(repoRoot, n));
  return [...top, ...SERVICE_ROOTS.flatMap((d) => sourcesUnder(path.join(repoRoot, d)))];
}

function unpackerSources() {
  const main = path.join(repoRoot, 'unpack', 'main.cpp');
  return [...(fs.existsSync(main) ? [main] : []), ...UNPACKER_ROOTS.flatMap((d) => sourcesUnder(path.join(repoRoot, d)))];
}

// The Chinese messages of the given sources that reach a page, each with a sample message.
function pageMessages(files, { select, skip, fileError = null }) {
  const found = [];
  for (const file of files) {
    const where = path.relative(repoRoot, file);
    for (const toks of statements(tokenize(fs.readFileSync(file, 'utf8')))) {
      if (!toks.some((t) => t.t === 'str' && HAN.test(t.v))) continue;
      if (skip(toks) || !select(toks)) continue;
      toks.forEach((tok, i) => {
        if (tok.t !== 'str' || !HAN.test(tok.v) || NOT_FOR_PAGES.includes(tok.v)) return;
        let sample = ASSEMBLED[tok.v] ?? sampleFor(toks, i);
        const failCall = toks[i - 2]?.v === 'fail' && isOp(toks[i - 1], '(') && isOp(toks[i + 1], ',');
        if (failCall && fileError) sample = fileError(tok.v);
        found.push({ where: `${where}:${tok.line}`, literal: tok.v, sample });
      });
    }
  }
  return found;
}

function untranslated(messages) {
  return messages
    .filter(({ sample }) => {
      const english = serviceTextEn(sample);
      return english === sample || HAN.test(english);
    })
    .map(({ where, literal, sample }) => `${where}: ${JSON.stringify(literal)} (as ${JSON.stringify(sample)} -> ${JSON.stringify(serviceTextEn(sample))})`);
}

// ---------- tests ----------

test('the reader builds messages from C++ statements', () => {
  const cases = [
    // [C++ statement, literal, expected sample or null when the statement is console-only]
    ['return send_json(res, fail("输入路径不存在"));', '输入路径不存在', '输入路径不存在'],
    ['res.set_content(dump_json(fail("请求体过大（上限 " + std::to_string(limit >> 20) + " MB）")), "application/json");',
      '请求体过大（上限 ', '请求体过大（上限 12 MB）'],
    ['return {false, std::string("设置格式错误：\\"") + key + "\\" 必须是对象"};', '设置格式错误："',
      '设置格式错误："/tmp/wp/2001" 必须是对象'],
    ['item.reason = stopped ? "任务被用户停止，处理已中断" : "处理失败，没有给出错误信息";', '处理失败，没有给出错误信息',
      '处理失败，没有给出错误信息'],
    ['add_log("error", "  处理超时（超过" + seconds_text(repkg_timeout) + "秒）");', '  处理超时（超过', '  处理超时（超过12秒）'],
    ['add_log("error", std::string("  处理异常: ") + error_text(e));', '  处理异常: ', '  处理异常: /tmp/wp/2001'],
    ['throw std::runtime_error(source + " 与 " + target + " 是同一个文件");', ' 与 ', '/tmp/wp/2001 与 /tmp/wp/2001 是同一个文件'],
    ['run.error("条目 \'" + display_path(keys[i]) + "\' 无法写入: " + ex.what());', '条目 \'',
      '条目 \'/tmp/wp/2001\' 无法写入: /tmp/wp/2001'],
    ['err_ << "错误: " << line << \'\\n\';', '错误: ', '错误: /tmp/wp/2001\n'],
    ['std::cerr << "错误: " << e.what() << \'\\n\';', '错误: ', null],
    ['const char* const SAVE_FAILED = R"(保存失败)"; // "不是这个"', '保存失败', '保存失败'],
    ['add_log("info", "  输入目录: " + input_dir);', '  输入目录: ', null],
    ['std::fprintf(stderr, "错误: 无法在 %s:%d 上启动服务\\n", HOST, port);', '错误: 无法在 %s:%d 上启动服务\n', null],
  ];
  for (const [code, literal, expected] of cases) {
    const isLiteral = (t) => t.t === 'str' && t.v === literal;
    const toks = statements(tokenize(code)).find((s) => s.some(isLiteral));
    assert.ok(toks, `${code}: literal ${JSON.stringify(literal)} not found`);
    const i = toks.findIndex(isLiteral);
    if (expected === null) assert.ok(consoleOnly(toks), `${code}: should be console-only`);
    else {
      assert.ok(!consoleOnly(toks), `${code}: should reach a page`);
      assert.equal(sampleFor(toks, i), expected, code);
    }
  }
  // Comments and directives hold no literals.
  assert.deepEqual(tokenize('// "注释"\n/* "注释" */\n#include "头.h"\nx').map((t) => t.v), ['x']);
});

test('every Chinese message of the service has an English text', () => {
  const messages = pageMessages(serviceSources(), { select: () => true, skip: consoleOnly });
  const missing = untranslated(messages);
  assert.deepEqual(missing, [], `messages without English:\n${missing.join('\n')}`);
  // The reader sees the messages at all: a few that every version of the service sends.
  for (const known of ['输入路径不存在', '任务被用户停止，处理已中断', '  处理异常: /tmp/wp/2001'])
    assert.ok(messages.some((m) => m.sample === known), `the reader missed ${JSON.stringify(known)}`);
});

test("every error line of the unpacker has an English text", () => {
  const files = unpackerSources();
  if (!files.length) return;
  const messages = pageMessages(files, { select: unpackerError, skip: () => false, fileError: unpackerFileError });
  const missing = untranslated(messages);
  assert.deepEqual(missing, [], `unpacker lines without English:\n${missing.join('\n')}`);
  assert.ok(messages.some((m) => m.literal === '文件夹中没有 .pkg 包: '), 'the reader missed the unpacker\'s error lines');
});

test('the English of the service\'s messages', () => {
  const cases = [
    // fixed messages
    ['输入路径不存在', 'Input folder does not exist'],
    ['已有提取任务正在运行', 'An extraction is already running'],
    ['"dirPaths" 必须是文件夹路径文本的列表', '"dirPaths" must be a list of folder paths'],
    ['project.json 中没有项目类型', 'project.json has no project type'],
    // surrounding white space kept, as in the plain 400 answers and indented log lines
    ['请求体不是有效的 JSON\n', 'The request body is not valid JSON\n'],
    ['  ✗ 处理失败', '  ✗ Failed'],
    // numbers, paths and names inside
    ['请求体过大（上限 8 MB）', 'The request body is too large (limit 8 MB)'],
    ['处理超时（超过600秒）', 'Timed out after 600 seconds'],
    ['处理超时（超过1秒）', 'Timed out after 1 second'],
    ['未知的项目类型「Preset」', 'Unknown project type “Preset”'],
    ['预设，属于创意工坊项目 3100000001', 'Preset of workshop item 3100000001'],
    ['设置格式错误："options" 必须是对象', 'Invalid settings: "options" must be an object'],
    ['未找到任何项目文件: /home/me/壁纸', 'No projects found in /home/me/壁纸'],
    ['无法打开文件管理器（xdg-open 退出状态 3）', 'Could not open the file manager (xdg-open exit status 3)'],
    ['RePKG 异常终止: SIGSEGV（段错误）', 'RePKG ended abnormally: SIGSEGV (segmentation fault)'],
    ['RePKG 异常终止: 0xC0000135 STATUS_DLL_NOT_FOUND（找不到所需的 DLL）', 'RePKG ended abnormally: 0xC0000135 STATUS_DLL_NOT_FOUND (a required DLL was not found)'],
    ['RePKG 异常终止: 0xC0000142 STATUS_DLL_INIT_FAILED（DLL 初始化失败）', 'RePKG ended abnormally: 0xC0000142 STATUS_DLL_INIT_FAILED (DLL initialization failed)'],
    ['RePKG 异常终止: 信号 64', 'RePKG ended abnormally: signal 64'],
    ['Windows 错误 1234', 'Windows error 1234'],
    // a known message under a known head, and a path before a known message
    ['复制失败: 2 项复制失败: C:\\wp\\a -> D:\\out\\a: 不是普通文件; /x -> /y: Permission denied; 另有 1 项未列出',
      'Copy failed: 2 items could not be copied: C:\\wp\\a -> D:\\out\\a: Not a regular file; /x -> /y: Permission denied; 1 more not listed'],
    ['处理异常: 没有要运行的程序', 'Error: No program to run'],
    ['创建输出目录失败: /home/me/out: Permission denied', 'Could not create the output folder: /home/me/out: Permission denied'],
    ['错误: 无法读取包 /w/1/scene.pkg: 不是 PKG 包：未知魔数 \'PKGX\'', 'Error: Could not read the package /w/1/scene.pkg: Not a PKG package: unknown magic \'PKGX\''],
    ['错误: 条目 \'materials/a.tex\' 无法写入: 无法创建 /o/materials/a.tex: No space left on device',
      'Error: Entry \'materials/a.tex\' could not be written: Could not create /o/materials/a.tex: No space left on device'],
    ['错误: 拒绝不安全的条目路径 \'../evil\'（路径含有 ".."），未写入', 'Error: Refused the unsafe entry path \'../evil\' (path contains ".."); not written'],
    ['错误: 1 个文件无法写入，解包不完整', 'Error: 1 file could not be written; the extraction is incomplete'],
    ['错误: 包头被截断（读取条目数时，偏移 12，文件只有 14 字节）', 'Error: The package header is truncated (reading the entry count at offset 12; the file has only 14 bytes)'],
    ['/tmp/a.png: 不是普通文件', '/tmp/a.png: Not a regular file'],
    ['/home/me/壁纸/星空.png: 不是普通文件', '/home/me/壁纸/星空.png: Not a regular file'],
    ['复制失败: 1 项复制失败: /wp/城市 -> /out/城市: 链接指向正在复制的上级文件夹，已跳过',
      'Copy failed: 1 item could not be copied: /wp/城市 -> /out/城市: Link leads back to a folder being copied; skipped'],
    ['错误: 无法复制 /wp/1/preview.jpg: 无法写入 /out/1/preview.jpg: 已有同名文件夹',
      'Error: Could not copy /wp/1/preview.jpg: Could not write /out/1/preview.jpg: A folder with that name already exists'],
    ['错误: 无法读取包 /w/1/scene.pkg: 条目 \'a.tex\' 与条目 \'b.tex\' 的数据重叠（包已损坏或被伪造）',
      'Error: Could not read the package /w/1/scene.pkg: Entries \'a.tex\' and \'b.tex\' overlap (the package is damaged or forged)'],
    ['错误: 无法读取包 /w/1/scene.pkg: 条目表被截断：声明 1 个条目，文件只剩 1 字节',
      'Error: Could not read the package /w/1/scene.pkg: The entry table is truncated: 1 entry declared, only 1 byte left in the file'],
    // a reason of several lines: each line on its own, an unknown line as it is
    ['错误: 找不到输入: /w/1/scene.pkg\nsomething odd\nRePKG 未找到: /opt/RePKG', 'Error: Input not found: /w/1/scene.pkg\nsomething odd\nRePKG not found: /opt/RePKG'],
    // unknown texts come back as they are
    ['Permission denied', 'Permission denied'],
    ['/home/me/壁纸/星空下的城市', '/home/me/壁纸/星空下的城市'],
    ['包文件已损坏 2001', '包文件已损坏 2001'],
    // an unknown message before a known one is not taken for a path: no half-translated line
    ['包文件已损坏: 文件不存在', '包文件已损坏: 文件不存在'],
    ['错误:', '错误:'],
    ['', ''],
    // regular-expression characters in the variable part are plain text
    ['未知的项目类型「.*+?^${}()|[]\\」', 'Unknown project type “.*+?^${}()|[]\\”'],
    ['RePKG.exe 未找到: C:\\Program Files (x86)\\$1\\RePKG.exe', 'RePKG.exe not found: C:\\Program Files (x86)\\$1\\RePKG.exe'],
    ['预设，属于创意工坊项目 {id}', 'Preset of workshop item {id}'],
    ['.*', '.*'],
  ];
  for (const [chinese, english] of cases) assert.equal(serviceTextEn(chinese), english, chinese);
  // Hostile lines (a package entry may be named anything) are read piece by piece once: each of
  // these took minutes while every ": " was tried at every depth.
  const colons = Array.from({ length: 2000 }, (_, i) => `/p${i}/段`).join(': ');
  assert.equal(serviceTextEn(`错误: ${colons}`), `Error: ${colons}`);
  const same = 'a 与 '.repeat(20000) + '是同一个';
  assert.equal(serviceTextEn(same), same);
  // What is not a text is handed back.
  for (const value of [undefined, null, 42]) assert.equal(serviceTextEn(value), value);
});

test('the tables hold English only, and the patterns match whole messages', () => {
  for (const [chinese, english] of Object.entries(FIXED)) {
    assert.ok(HAN.test(chinese), `${chinese}: a key without Chinese`);
    assert.ok(!HAN.test(english) && english.trim() === english && english !== '', `${chinese}: ${english}`);
  }
  for (const [pattern] of PATTERNS) {
    assert.ok(pattern.source.startsWith('^') && pattern.source.endsWith('$'), `${pattern}: matches only a whole message`);
  }
});
