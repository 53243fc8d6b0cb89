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

// `params`, when given, knows samples for the parameters of the function that holds the
// statement (a value the callers pass in).
function sampleOperand(toks, lo, hi, params = null) {
  if (toks.slice(lo, hi + 1).every((t) => t.t === 'str')) return toks.slice(lo, hi + 1).map((t) => t.v).join('');
  if (lo === hi && toks[lo].t === 'chr') return toks[lo].v;
  const bare = toks.slice(lo, hi + 1).filter((t) => !(t.t === 'op' && PREFIX.has(t.v)));
  if (params && bare.length === 1 && bare[0].t === 'id') {
    const given = params(bare[0].v);
    if (given !== undefined) return given;
  }
  const code = operandText(toks, lo, hi);
  // std::string("…") is the literal itself.
  const shape = toks.slice(lo, hi + 1).map((t) => (t.t === 'str' ? '"' : t.v)).join('');
  if (/^(?:std::)?string\("\)$/.test(shape)) return toks[hi - 1].v;
  return /to_string|two_decimals|seconds_text|size\(\)|count|>>|\bhex\b/.test(code) ? SAMPLE_NUMBER : SAMPLE_TEXT;
}

// The message that the literal at index i builds: the chain of operands joined to it by '+'
// (or '<<' in a stream), the literals as they are, everything else by a sample value.
function sampleFor(toks, i, params = null) {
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
  return parts.map(([a, b]) => sampleOperand(toks, a, b, params)).join('');
}

const LEVELS = new Set(['info', 'success', 'warning', 'debug', 'error']);

// Whether the statement only writes to the console: a print to the terminal, a start-up
// failure of the service or the window, a line of the log file, or the start-up failure's
// dialog (which has a text of its own for each language).
function printsToConsole(toks) {
  return toks.some((tok) => tok.t === 'id' &&
    /^(?:f?printf|f?puts|say|fail_start|cout|cerr|PortSearchError|write_log_line|show_message_dialog)$/.test(tok.v));
}

// ---------- where a text goes ----------
//
// A text goes to the raw log only (and needs no English) when every way it leaves leads into the
// text argument of a log call of another level than "error": `add_log("info", …)` and the like,
// whatever the name of the call. Error lines of a project become its reason in the task report.
// A text is followed through the functions that return it (every call of the function must go
// to such a log line), the constants and local variables that hold it, and the parameters of the
// functions it is passed to. Anything else (an answer, a report reason, a thrown error, a member,
// a call the reader does not know) reaches a page.

const NOT_CALLS = new Set(['if', 'for', 'while', 'switch', 'catch', 'sizeof', 'decltype', 'alignof', 'alignas',
  'static_assert', 'noexcept', 'throw', 'new', 'delete', 'typeid']);
const NOT_TYPES = new Set([...NOT_CALLS, 'return', 'else', 'do', 'case', 'goto', 'co_return']);
// Calls that hand their argument on as the same text.
const PASS_THROUGH = new Set(['string', 'string_view', 'move']);
const NUMERIC = /^(?:int|long|short|unsigned|signed|double|float|size_t|ssize_t|u?int(?:8|16|32|64)_t|ptrdiff_t|uintmax_t)$/;

// The index of the bracket that closes the one at i, counting () and [] (and <> when asked).
function closing(toks, i, end, angles = false) {
  let depth = 0;
  for (let k = i; k <= end; k++) {
    const t = toks[k];
    if (t.t !== 'op') continue;
    if (t.v === '(' || t.v === '[' || (angles && t.v === '<')) depth++;
    else if (t.v === ')' || t.v === ']' || (angles && t.v === '>')) { if (--depth === 0) return k; }
    else if (angles && t.v === '>>') { depth -= 2; if (depth <= 0) return k; }
  }
  return end;
}

// The pieces of toks[lo..hi] between commas outside brackets: [[a, b], …].
function splitCommas(toks, lo, hi, angles = false) {
  const out = [];
  let start = lo;
  for (let k = lo; k <= hi; k++) {
    const t = toks[k];
    if (t.t === 'op' && (t.v === '(' || t.v === '[' || (angles && t.v === '<'))) k = closing(toks, k, hi, angles);
    else if (isOp(t, ',')) { out.push([start, k - 1]); start = k + 1; }
  }
  if (hi >= start) out.push([start, hi]);
  return out;
}

// The parameters of a function head whose '(' is at `open`: [{name, type}].
function parameters(toks, open, end) {
  const close = closing(toks, open, end);
  return splitCommas(toks, open + 1, close - 1, true).map(([a, b]) => {
    let stop = b;
    for (let k = a; k <= b; k++) if (isOp(toks[k], '=')) { stop = k - 1; break; }
    const last = toks[stop];
    const named = stop > a && last?.t === 'id' && !isOp(toks[stop - 1], '::');
    return { name: named ? last.v : null, type: toks.slice(a, named ? stop : stop + 1) };
  });
}

// What a '{' opens, from its head (the tokens before it since the last ';', '{' or '}').
function classifyHead(toks, lo, hi) {
  let a = lo;
  if (toks[a]?.v === 'template' && isOp(toks[a + 1], '<')) a = closing(toks, a + 1, hi, true) + 1;
  if (a > hi) return { kind: 'block', names: [] };
  const head = toks.slice(a, hi + 1);
  if (head[0].v === 'namespace' || (head[0].v === 'extern' && head[1]?.t === 'str'))
    return { kind: 'namespace', names: head.filter((t) => t.t === 'id').slice(1).map((t) => t.v) };
  const lambda = head.some((t, k) => isOp(t, '[') && !isOp(head[k + 1], '[') && !isOp(head[k - 1], '[') &&
    !(head[k - 1]?.t === 'id' || head[k - 1]?.t === 'str' || isOp(head[k - 1], ')') || isOp(head[k - 1], ']')));
  if (lambda) return { kind: 'lambda', names: [] };
  const open = head.findIndex((t) => isOp(t, '('));
  const assigned = lastTopLevel(toks, a, hi, '=') >= 0;
  const kw = head.findIndex((t) => t.t === 'id' && /^(?:class|struct|union|enum)$/.test(t.v));
  if (kw >= 0 && (open < 0 || open > kw) && !assigned) {
    const name = head.slice(kw + 1).find((t) => t.t === 'id' && !/^(?:class|struct|final|alignas)$/.test(t.v));
    return { kind: 'class', names: name ? [name.v] : [] };
  }
  if (assigned || open < 0) return { kind: head[0].v === 'case' || head[0].v === 'default' ||
    head.every((t) => /^(?:else|try|do)$/.test(t.v)) ? 'block' : 'init', names: [] };
  const name = head[open - 1];
  if (name?.t !== 'id' || NOT_CALLS.has(name.v)) return { kind: 'block', names: [] };
  const at = a + open;
  const qualified = isOp(toks[at - 2], '::') && toks[at - 3]?.t === 'id';
  return {
    kind: 'function',
    name: name.v,
    names: qualified ? [toks[at - 3].v] : [],
    params: parameters(toks, at, hi),
  };
}

// One source file: its tokens, its statements ({lo, hi, scope}: indexes into the tokens) and the
// scopes that its braces open ({kind, name, names, params, parent, bodyLo, bodyHi}).
function readUnit(where, source) {
  const toks = tokenize(source);
  const unit = { where, toks, stmts: [], stmtOf: new Int32Array(toks.length).fill(-1), functions: [], aliases: [] };
  const root = { kind: 'namespace', names: [], parent: null, bodyLo: 0, bodyHi: toks.length - 1, unit };
  let scope = root;
  let start = 0;
  const close = (end) => {
    if (end < start) return;
    unit.stmts.push({ lo: start, hi: end, scope });
    for (let k = start; k <= end; k++) unit.stmtOf[k] = unit.stmts.length - 1;
    // namespace msg = task_messages;
    if (toks[start].v === 'namespace' && toks[start + 1]?.t === 'id' && isOp(toks[start + 2], '=') && toks[end].t === 'id')
      unit.aliases.push([toks[start + 1].v, toks[end].v]);
  };
  for (let i = 0; i < toks.length; i++) {
    const tok = toks[i];
    if (tok.t !== 'op' || !(tok.v === ';' || tok.v === '{' || tok.v === '}')) continue;
    close(i - 1);
    if (tok.v === '{') {
      const child = { ...classifyHead(toks, start, i - 1), parent: scope, bodyLo: i + 1, bodyHi: toks.length - 1, unit };
      if (child.kind === 'function') unit.functions.push(child);
      scope = child;
    } else if (tok.v === '}' && scope.parent) {
      scope.bodyHi = i - 1;
      scope = scope.parent;
    }
    start = i + 1;
  }
  close(toks.length - 1);
  return unit;
}

// The names under which a definition in `scope` may be called: its own qualifier and the
// namespaces and classes around it.
function ownersOf(scope) {
  const out = new Set();
  for (let s = scope; s; s = s.parent) if (s.kind !== 'function' || s === scope) s.names.forEach((n) => out.add(n));
  return out;
}

const isCode = (scope) => {
  for (let s = scope; s; s = s.parent) if (s.kind === 'function' || s.kind === 'lambda' || s.kind === 'init') return true;
  return false;
};

// The function whose result a `return` in `scope` gives; none inside a lambda.
function returningFunction(scope) {
  for (let s = scope; s; s = s.parent) {
    if (s.kind === 'function') return s;
    if (s.kind === 'lambda' || s.kind === 'namespace' || s.kind === 'class') return null;
  }
  return null;
}

// The last token with value v at bracket depth 0 in toks[lo..hi].
function lastTopLevel(toks, lo, hi, v) {
  let found = -1;
  for (let k = lo; k <= hi; k++) {
    const t = toks[k];
    if (t.t === 'op' && (t.v === '(' || t.v === '[')) k = closing(toks, k, hi);
    else if (t.v === v && (t.t === 'op' || t.t === 'id')) found = k;
  }
  return found;
}

// The innermost '(' or '[' in toks[lo..i-1] that is still open at i.
function enclosingOpen(toks, lo, i) {
  let depth = 0;
  for (let k = i - 1; k >= lo; k--) {
    const t = toks[k];
    if (t.t !== 'op') continue;
    if (t.v === ')' || t.v === ']') depth++;
    else if (t.v === '(' || t.v === '[') { if (depth === 0) return k; depth--; }
  }
  return -1;
}

// All the service's sources read together, with what is known about where their texts go.
function readSources(files) {
  const model = { units: files.map(({ where, source }) => readUnit(where, source)), functions: new Map(),
    aliases: new Map(), names: new Map(), memo: new Map() };
  for (const unit of model.units) {
    for (const fn of unit.functions) {
      if (!model.functions.has(fn.name)) model.functions.set(fn.name, []);
      model.functions.get(fn.name).push(fn);
    }
    for (const [alias, target] of unit.aliases) {
      if (!model.aliases.has(alias)) model.aliases.set(alias, new Set());
      model.aliases.get(alias).add(target);
    }
    unit.toks.forEach((t, idx) => {
      if (t.t !== 'id') return;
      if (!model.names.has(t.v)) model.names.set(t.v, []);
      model.names.get(t.v).push({ unit, idx });
    });
  }
  return model;
}

// Whether the name at idx, if written with a qualifier (`msg::name`), is qualified by one of
// `owners` (or by a namespace alias of one).
function qualifiedBy(model, toks, idx, owners) {
  if (!isOp(toks[idx - 1], '::')) return true;
  const q = toks[idx - 2];
  if (q?.t !== 'id') return true;
  return owners.has(q.v) || [...(model.aliases.get(q.v) ?? [])].some((t) => owners.has(t));
}

// The places where the constant or function `name` defined under `owners` is used.
function usesOf(model, name, owners) {
  return (model.names.get(name) ?? []).filter(({ unit, idx }) => {
    const s = unit.stmtOf[idx];
    if (s < 0 || !qualifiedBy(model, unit.toks, idx, owners)) return false;
    const st = unit.stmts[s];
    // Outside code only an initializer uses a name; the rest are declarations.
    return isCode(st.scope) || lastTopLevel(unit.toks, st.lo, idx - 1, '=') >= 0;
  });
}

function remembered(model, key, compute) {
  if (model.memo.has(key)) return model.memo.get(key);
  model.memo.set(key, false); // a cycle counts as reaching a page
  const value = compute();
  model.memo.set(key, value);
  return value;
}

// Every use of the constant or function `name` only goes to the raw log.
function entityLogOnly(model, name, owners) {
  return remembered(model, `entity ${name} ${[...owners].sort().join(',')}`, () => {
    const uses = usesOf(model, name, owners);
    return uses.length > 0 && uses.every(({ unit, idx }) => logOnlyAt(model, unit, idx));
  });
}

// Every use of the variable `name` in unit tokens [from, to] only goes to the raw log.
function variableLogOnly(model, unit, name, from, to) {
  return remembered(model, `variable ${unit.where} ${from} ${name}`, () => {
    const uses = [];
    for (let k = from; k <= to; k++) {
      const t = unit.toks[k];
      if (t.t === 'id' && t.v === name && !(unit.toks[k - 1]?.t === 'op' && MEMBER.has(unit.toks[k - 1].v)) &&
          unit.stmtOf[k] >= 0) uses.push(k);
    }
    return uses.length > 0 && uses.every((k) => logOnlyAt(model, unit, k));
  });
}

// The definitions that the call of the name at idx may reach.
function calledFunctions(model, toks, idx) {
  return (model.functions.get(toks[idx].v) ?? []).filter((fn) => qualifiedBy(model, toks, idx, ownersOf(fn)));
}

// Whether the value at token idx of the unit only goes to the raw log.
function logOnlyAt(model, unit, idx) {
  const { toks } = unit;
  const st = unit.stmts[unit.stmtOf[idx]];
  let k = idx;
  for (let open = enclosingOpen(toks, st.lo, k); open >= 0; open = enclosingOpen(toks, st.lo, k)) {
    if (isOp(toks[open], '[')) return false;
    const callee = open > st.lo ? toks[open - 1] : null;
    if (callee?.t === 'op' && (callee.v === ')' || callee.v === ']' || callee.v === '>')) return false;
    if (callee?.t !== 'id' || callee.v === 'return' || PASS_THROUGH.has(callee.v)) { k = open; continue; }
    if (NOT_CALLS.has(callee.v)) return false;
    const level = toks[open + 1];
    if (level?.t === 'str' && LEVELS.has(level.v) && isOp(toks[open + 2], ',')) return level.v !== 'error';
    // An argument of a function of the sources: where that function takes the parameter.
    const at = splitCommas(toks, open + 1, closing(toks, open, st.hi) - 1).findIndex(([a, b]) => a <= idx && idx <= b);
    const defs = calledFunctions(model, toks, open - 1);
    return at >= 0 && defs.length > 0 && defs.every((fn) => {
      const param = fn.params[at];
      return Boolean(param?.name) && variableLogOnly(model, fn.unit, param.name, fn.bodyLo, fn.bodyHi);
    });
  }
  if (lastTopLevel(toks, st.lo, k - 1, 'return') >= 0) {
    const fn = returningFunction(st.scope);
    return Boolean(fn) && entityLogOnly(model, fn.name, ownersOf(fn));
  }
  // The initializer of a constant or a local variable.
  const eq = lastTopLevel(toks, st.lo, k - 1, '=');
  const name = toks[eq - 1];
  const type = toks[eq - 2];
  if (eq - 2 < st.lo || name?.t !== 'id' ||
      !((type.t === 'id' && !NOT_TYPES.has(type.v)) || (type.t === 'op' && ['*', '&', '&&', '>', '>>'].includes(type.v)))) return false;
  if (isCode(st.scope)) return variableLogOnly(model, unit, name.v, eq + 1, st.scope.bodyHi);
  return entityLogOnly(model, name.v, ownersOf(st.scope));
}

// The constant or function whose uses decide where the literal at idx goes, if any.
function holderOf(unit, idx) {
  const { toks } = unit;
  const st = unit.stmts[unit.stmtOf[idx]];
  let k = idx;
  for (let open = enclosingOpen(toks, st.lo, k); open >= 0; open = enclosingOpen(toks, st.lo, k)) k = open;
  if (lastTopLevel(toks, st.lo, k - 1, 'return') >= 0) return returningFunction(st.scope)?.name ?? null;
  const eq = lastTopLevel(toks, st.lo, k - 1, '=');
  return eq > st.lo && !isCode(st.scope) ? toks[eq - 1].v : null;
}

// Samples for the parameters of `fn`: a number for a number, else what a caller passes.
function parameterSamples(model, fn, depth = 0) {
  if (!fn?.params) return null;
  return (name) => {
    const j = fn.params.findIndex((p) => p.name === name);
    if (j < 0) return undefined;
    if (fn.params[j].type.some((t) => NUMERIC.test(t.v))) return SAMPLE_NUMBER;
    if (depth >= 3) return undefined;
    for (const { unit, idx } of usesOf(model, fn.name, ownersOf(fn))) {
      if (!isOp(unit.toks[idx + 1], '(')) continue;
      const st = unit.stmts[unit.stmtOf[idx]];
      const arg = splitCommas(unit.toks, idx + 2, closing(unit.toks, idx + 1, st.hi) - 1)[j];
      if (!arg) continue;
      const toks = unit.toks.slice(st.lo, st.hi + 1);
      return sampleOperand(toks, arg[0] - st.lo, arg[1] - st.lo, parameterSamples(model, returningFunction(st.scope), depth + 1));
    }
    return undefined;
  };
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

const isChinese = (tok) => tok.t === 'str' && HAN.test(tok.v);

// The unpacker's Chinese messages that reach the service, each with a sample message.
function unpackerMessages(files) {
  const found = [];
  for (const file of files) {
    const where = path.relative(repoRoot, file);
    for (const toks of statements(tokenize(fs.readFileSync(file, 'utf8')))) {
      if (!toks.some(isChinese) || !unpackerError(toks)) continue;
      toks.forEach((tok, i) => {
        if (!isChinese(tok) || NOT_FOR_PAGES.includes(tok.v)) return;
        const failCall = toks[i - 2]?.v === 'fail' && isOp(toks[i - 1], '(') && isOp(toks[i + 1], ',');
        const sample = failCall ? unpackerFileError(tok.v) : ASSEMBLED[tok.v] ?? sampleFor(toks, i);
        found.push({ where: `${where}:${tok.line}`, literal: tok.v, sample });
      });
    }
  }
  return found;
}

// The service's Chinese literals: those that reach a page (`found`, each with a sample message)
// and those that only go to the console or the raw log (`logOnly`). `holder` names the constant
// or function whose uses decided it, if any.
function messagesOf(model) {
  const found = [];
  const logOnly = [];
  for (const unit of model.units) {
    for (const st of unit.stmts) {
      const toks = unit.toks.slice(st.lo, st.hi + 1);
      if (!toks.some(isChinese)) continue;
      const console = printsToConsole(toks);
      toks.forEach((tok, i) => {
        if (!isChinese(tok) || NOT_FOR_PAGES.includes(tok.v)) return;
        const entry = { where: `${unit.where}:${tok.line}`, literal: tok.v, holder: holderOf(unit, st.lo + i) };
        if (console || logOnlyAt(model, unit, st.lo + i)) {
          logOnly.push(entry);
          return;
        }
        entry.built = sampleFor(toks, i, parameterSamples(model, returningFunction(st.scope)));
        entry.sample = ASSEMBLED[tok.v] ?? entry.built;
        found.push(entry);
      });
    }
  }
  return { found, logOnly };
}

function serviceMessages() {
  return messagesOf(readSources(serviceSources().map((file) =>
    ({ where: path.relative(repoRoot, file), source: fs.readFileSync(file, 'utf8') }))));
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

// Where a literal of some C++ goes: null when only to the console or the raw log, else the
// sample message that is looked up. `code` is one source or a list of [file name, source].
function decide(code, literal) {
  const files = typeof code === 'string' ? [['case.cpp', code]] : code;
  const { found, logOnly } = messagesOf(readSources(files.map(([where, source]) => ({ where, source }))));
  const checked = found.filter((m) => m.literal === literal);
  const skipped = logOnly.filter((m) => m.literal === literal);
  assert.equal(checked.length + skipped.length, 1, `${code}: literal ${JSON.stringify(literal)} found once`);
  return checked.length ? checked[0].built : null;
}

test('the reader builds messages from C++ statements', () => {
  const cases = [
    // [C++ statement, literal, expected sample or null when it only goes to the console or the raw log]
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
    ['if (!ok) task.add_log("warning", "  未找到预览图像");', '  未找到预览图像', null],
    // a log call is known by its level, whatever its name
    ['task->write_line("debug", "  执行: " + command);', '  执行: ', null],
    ['task->write_line("error", "  执行: " + command);', '  执行: ', '  执行: /tmp/wp/2001'],
    ['std::fprintf(stderr, "错误: 无法在 %s:%d 上启动服务\\n", HOST, port);', '错误: 无法在 %s:%d 上启动服务\n', null],
  ];
  for (const [code, literal, expected] of cases) assert.equal(decide(code, literal), expected, code);
  // Comments and directives hold no literals.
  assert.deepEqual(tokenize('// "注释"\n/* "注释" */\n#include "头.h"\nx').map((t) => t.v), ['x']);
});

test('a text held by a function or a constant is log-only when every use of it goes to the raw log', () => {
  const texts = 'namespace app::texts {\n' +
    'inline constexpr const char* TITLE = "开始提取任务";\n' +
    'std::string dir_line(const std::string& dir) { return "  输入目录: " + dir; }\n' +
    'std::string took(const std::string& seconds) { return "耗时: " + seconds + "秒"; }\n' +
    'namespace {\nstd::string count_text(std::size_t n) { return std::to_string(n) + " 个"; }\n}\n' +
    'std::string found_line(std::size_t n) { return "  发现项目: " + count_text(n); }\n' +
    '}\nnamespace msg = app::texts;\n';
  const header = ['texts.h', 'namespace app::texts {\nstd::string dir_line(const std::string& dir);\n}\n'];
  const run = (body) => [['texts.cpp', texts], header, ['task.cpp', `namespace msg = app::texts;\n${body}\n`]];
  const cases = [
    // [code of the task, literal, expected sample or null when it only goes to the raw log]
    // used only at info level: skipped; the declaration in the header is no use
    ['void Task::run() { add_log("info", msg::dir_line(input_dir)); }', '  输入目录: ', null],
    // the same function also at error level (the line becomes a project's reason): checked
    ['void Task::run() { add_log("info", msg::dir_line(input_dir)); }\n' +
      'void Task::fail() { task.add_log("error", app::texts::dir_line(input_dir)); }', '  输入目录: ', '  输入目录: /tmp/wp/2001'],
    // through a namespace alias of any name
    ['namespace words = app::texts;\nvoid Task::run() { add_log("info", msg::dir_line(d)); add_log("error", words::dir_line(d)); }',
      '  输入目录: ', '  输入目录: /tmp/wp/2001'],
    // called unqualified inside its namespace, at the warning level
    ['namespace app::texts {\nvoid note(Task& t) { if (t.late) t.add_log("warning", dir_line(t.dir)); }\n}', '  输入目录: ', null],
    // a report reason and an answer reach a page
    ['void Task::run() { add_log("debug", msg::dir_line(d)); item.reason = msg::dir_line(d); }', '  输入目录: ', '  输入目录: /tmp/wp/2001'],
    ['Started Task::start() { if (busy) return {nullptr, msg::dir_line(d)}; add_log("info", msg::dir_line(d)); }', '  输入目录: ',
      '  输入目录: /tmp/wp/2001'],
    // a function of another namespace with the same name is another function
    ['void Task::run() { add_log("info", msg::dir_line(d)); finish_early(other::dir_line(d)); }', '  输入目录: ', null],
    // never called: checked
    ['void Task::run() {}', '  输入目录: ', '  输入目录: /tmp/wp/2001'],
    // a variable that only goes to the log, and one that goes elsewhere (sampled with what the caller passes)
    ['void Task::end(double s) { const std::string detail = msg::took(two_decimals(s)); add_log("success", "  ✓ 处理成功", detail); }',
      '耗时: ', null],
    ['void Task::end(double s) { const std::string detail = msg::took(two_decimals(s)); add_log("info", detail); finish_early(detail); }',
      '耗时: ', '耗时: 12秒'],
    // a parameter that a function logs at info level (a default in its head is no initializer), and one that it keeps
    ['void Task::banner(const char* title, int width = 48) { add_log("info", "="); add_log("info", title); }\nvoid Task::run() { banner(msg::TITLE); }',
      '开始提取任务', null],
    ['void Task::note(const std::string& why) { report_.end_reason = why; }\nvoid Task::run() { note(msg::TITLE); }',
      '开始提取任务', '开始提取任务'],
    // a constant at the warning level, and one copied into a variable that goes elsewhere
    ['void Task::run() { add_log("warning", msg::TITLE); }', '开始提取任务', null],
    ['void Task::run() { add_log("warning", msg::TITLE); }\n' +
      'std::string reason(std::string text) { static const std::string PREFIX = msg::TITLE; return text.rfind(PREFIX, 0) ? text : ""; }',
      '开始提取任务', '开始提取任务'],
    // a helper inside the text of other functions follows them
    ['void Task::run() { add_log("info", msg::found_line(n)); }', ' 个', null],
    ['void Task::run() { add_log("info", msg::found_line(n)); if (!n) add_log("error", msg::found_line(n)); }', ' 个', '12 个'],
  ];
  for (const [code, literal, expected] of cases) assert.equal(decide(run(code), literal), expected, code);
});

// The task's messages carry their key beside their text: a page draws them from its own tables
// ("msg." entries of en.js, which tests/message_keys.sh checks for every key).
// The message tables: their texts carry a key, by which the pages draw them (tests/message_keys.sh).
const KEYED = ['backend/task_messages.cpp', 'backend/service_messages.cpp'];

test('every Chinese message of the service has an English text', () => {
  const { found, logOnly } = serviceMessages();
  const missing = untranslated(found.filter((m) => !KEYED.some((k) => m.where.startsWith(k))));
  assert.deepEqual(missing, [], `messages without English:\n${missing.join('\n')}`);
  // The reader sees the messages at all: a few that every version of the service sends.
  for (const known of ['输入路径不存在', '任务被用户停止，处理已中断', '已有提取任务正在运行'])
    assert.ok(found.some((m) => m.sample === known), `the reader missed ${JSON.stringify(known)}`);
  // Texts held by functions and constants are decided by their uses, both ways.
  assert.ok(found.some((m) => m.holder), 'no text of a function or a constant reaches a page');
  // (The task's texts are messages with keys now, so none of them is log-only by this reading;
  // the cases above show the reader's way with texts held by functions and constants both ways.)
  assert.ok(logOnly.length > 0, 'no text only goes to the console or the raw log');
});

test("every error line of the unpacker has an English text", () => {
  const files = unpackerSources();
  if (!files.length) return;
  const messages = unpackerMessages(files);
  const missing = untranslated(messages);
  assert.deepEqual(missing, [], `unpacker lines without English:\n${missing.join('\n')}`);
  assert.ok(messages.some((m) => m.literal === '文件夹中没有 .pkg 包: '), 'the reader missed the unpacker\'s error lines');
});

test('the English of the service\'s messages', () => {
  const cases = [
    // The service's own messages are drawn by their keys (message_keys.sh, the page tests);
    // these are the texts from outside that a message carries.
    // fixed texts
    ['不是普通文件', 'Not a regular file'],
    ['没有要运行的程序', 'No program to run'],
    ['所有用户都可以修改它', 'every user can change it'],
    // surrounding white space kept, as in indented lines
    ['不是普通文件\n', 'Not a regular file\n'],
    ['  不是普通文件', '  Not a regular file'],
    // numbers, paths and names inside
    ['属于另一个用户（uid 1001），只运行属于你或 root 的程序', 'it belongs to another user (uid 1001); only programs owned by you or root are run'],
    ['无法打开文件管理器（xdg-open 退出状态 3）', 'Could not open the file manager (xdg-open exit status 3)'],
    ['SIGSEGV（段错误）', 'SIGSEGV (segmentation fault)'],
    ['0xC0000135 STATUS_DLL_NOT_FOUND（找不到所需的 DLL）', '0xC0000135 STATUS_DLL_NOT_FOUND (a required DLL was not found)'],
    ['0xC0000142 STATUS_DLL_INIT_FAILED（DLL 初始化失败）', '0xC0000142 STATUS_DLL_INIT_FAILED (DLL initialization failed)'],
    ['信号 64', 'signal 64'],
    ['Windows 错误 1234', 'Windows error 1234'],
    // a known message under a known head, and a path before a known message
    ['2 项复制失败: C:\\wp\\a -> D:\\out\\a: 不是普通文件; /x -> /y: Permission denied; 另有 1 项未列出',
      '2 items could not be copied: C:\\wp\\a -> D:\\out\\a: Not a regular file; /x -> /y: Permission denied; 1 more not listed'],
    ['错误: 没有要运行的程序', 'Error: No program to run'],
    ['目标目录中含有项目目录本身，不会删除: /o/a ⊇ /w/a', 'The target folder holds the project folder itself and is not deleted: /o/a ⊇ /w/a'],
    ['错误: 无法读取包 /w/1/scene.pkg: 不是 PKG 包：未知魔数 \'PKGX\'', 'Error: Could not read the package /w/1/scene.pkg: Not a PKG package: unknown magic \'PKGX\''],
    ['错误: 条目 \'materials/a.tex\' 无法写入: 无法创建 /o/materials/a.tex: No space left on device',
      'Error: Entry \'materials/a.tex\' could not be written: Could not create /o/materials/a.tex: No space left on device'],
    ['错误: 拒绝不安全的条目路径 \'../evil\'（路径含有 ".."），未写入', 'Error: Refused the unsafe entry path \'../evil\' (path contains ".."); not written'],
    ['错误: 1 个文件无法写入，解包不完整', 'Error: 1 file could not be written; the extraction is incomplete'],
    ['错误: 包头被截断（读取条目数时，偏移 12，文件只有 14 字节）', 'Error: The package header is truncated (reading the entry count at offset 12; the file has only 14 bytes)'],
    ['/tmp/a.png: 不是普通文件', '/tmp/a.png: Not a regular file'],
    ['/home/me/壁纸/星空.png: 不是普通文件', '/home/me/壁纸/星空.png: Not a regular file'],
    ['1 项复制失败: /wp/城市 -> /out/城市: 链接指向正在复制的上级文件夹，已跳过',
      '1 item could not be copied: /wp/城市 -> /out/城市: Link leads back to a folder being copied; skipped'],
    ['错误: 无法复制 /wp/1/preview.jpg: 无法写入 /out/1/preview.jpg: 已有同名文件夹',
      'Error: Could not copy /wp/1/preview.jpg: Could not write /out/1/preview.jpg: A folder with that name already exists'],
    ['错误: 无法读取包 /w/1/scene.pkg: 条目 \'a.tex\' 与条目 \'b.tex\' 的数据重叠（包已损坏或被伪造）',
      'Error: Could not read the package /w/1/scene.pkg: Entries \'a.tex\' and \'b.tex\' overlap (the package is damaged or forged)'],
    ['错误: 无法读取包 /w/1/scene.pkg: 条目表被截断：声明 1 个条目，文件只剩 1 字节',
      'Error: Could not read the package /w/1/scene.pkg: The entry table is truncated: 1 entry declared, only 1 byte left in the file'],
    // a text of several lines: each line on its own, an unknown line as it is
    ['错误: 找不到输入: /w/1/scene.pkg\nsomething odd\n/w/1: 不是普通文件', 'Error: Input not found: /w/1/scene.pkg\nsomething odd\n/w/1: Not a regular file'],
    // unknown texts come back as they are
    ['Permission denied', 'Permission denied'],
    ['/home/me/壁纸/星空下的城市', '/home/me/壁纸/星空下的城市'],
    ['包文件已损坏 2001', '包文件已损坏 2001'],
    // an unknown message before a known one is not taken for a path: no half-translated line
    ['包文件已损坏: 文件不存在', '包文件已损坏: 文件不存在'],
    ['错误:', '错误:'],
    ['', ''],
    // regular-expression characters in the variable part are plain text
    ["未知命令 .*+?^${}()|[]\\", "Unknown command .*+?^${}()|[]\\"],
    ['找不到输入: C:\\Program Files (x86)\\$1\\RePKG.exe', 'Input not found: C:\\Program Files (x86)\\$1\\RePKG.exe'],
    ['找不到输入: {path}', 'Input not found: {path}'],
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
