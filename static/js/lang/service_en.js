// English for the texts inside the service's messages that no message table holds: the lines
// of Tarnwick's own unpacker (RePKG's command line, the reasons of failed scenes), and the texts
// of the platform layer that a message carries as its parameter (why a file was not copied, how
// a child ended, why a RePKG program is not run). Every message of the service carries its key,
// from which the pages draw it (messages.js); only such parameters come here. Fixed texts are
// looked up by their exact text, texts with a number, a path or another text inside them by the
// patterns below. Anything else (a path, a name, the system's own text) comes back unchanged.

// Texts that are always the same, by where they come from.
export const FIXED = {
  // why a RePKG program is not run
  '所有用户都可以修改它': 'every user can change it',
  '另一个程序正在修改它': 'another program is changing it',

  // folder copies
  '不是普通文件': 'Not a regular file',
  '不是普通文件或文件夹': 'Not a regular file or folder',
  '链接指向正在复制的上级文件夹，已跳过': 'Link leads back to a folder being copied; skipped',
  '链接指向复制目标之内，已跳过': "Link leads into the copy's destination; skipped",

  // processes: starting RePKG, and how a crashed one ended
  '文件不存在': 'File does not exist',
  '没有要运行的程序': 'No program to run',
  '无法读取子进程的输出': "Could not read the child process's output",
  '找不到可运行的 tarnwick-launch（它应在 Tarnwick 程序所在的文件夹中）':
    'No runnable tarnwick-launch (it belongs in the folder of the Tarnwick program)',
  '段错误': 'Segmentation fault',
  '程序中止': 'Aborted',
  '总线错误': 'Bus error',
  '算术错误': 'Arithmetic error',
  '非法指令': 'Illegal instruction',
  '断点或陷阱': 'Breakpoint or trap',
  '非法系统调用': 'Bad system call',
  '被强制结束': 'Killed',
  '被要求结束': 'Terminated',
  '被中断': 'Interrupted',
  '被要求退出': 'Quit',
  '终端已断开': 'Terminal hung up',
  '管道已断开': 'Broken pipe',
  '超出 CPU 时间限制': 'CPU time limit exceeded',
  '超出文件大小限制': 'File size limit exceeded',
  '访问冲突': 'Access violation',
  '栈溢出': 'Stack overflow',
  '栈缓冲区溢出': 'Stack buffer overrun',
  '堆损坏': 'Heap corruption',
  '特权指令': 'Privileged instruction',
  '整数除以零': 'Integer division by zero',
  '浮点数除以零': 'Floating-point division by zero',
  '数组越界': 'Array bounds exceeded',
  '页面读取错误': 'In-page error',
  '内存不足': 'Out of memory',
  '找不到所需的 DLL': 'A required DLL was not found',
  '找不到 DLL 中的入口点': 'An entry point was not found in a DLL',
  'DLL 初始化失败': 'DLL initialization failed',
  'C 运行库参数无效': 'Invalid C runtime parameter',
  '被 Ctrl+C 结束': 'Ended by Ctrl+C',
  '断点': 'Breakpoint',

  // unpacker: its error lines become the reasons of failed projects
  '已有同名文件夹': 'A folder with that name already exists',
  '路径为空': 'Empty path',
  '路径含有 NUL 字符': 'Path contains a NUL character',
  '绝对路径': 'Absolute path',
  '带盘符的路径': 'Path with a drive letter',
  '路径含有 ".."': 'Path contains ".."',
  '路径中没有文件名': 'Path has no file name',
  '名称不是有效的 UTF-8 文本，Windows 无法用作文件名': 'Name is not valid UTF-8, so Windows cannot use it as a file name',
  '名称含有控制字符，Windows 不允许': 'Name contains control characters, which Windows does not allow',
  '名称以点或空格结尾，Windows 会去掉它': 'Name ends with a dot or a space, which Windows would drop',
  '名称是 Windows 的设备名': 'Name is a Windows device name',
  '-j 需要一个数字': '-j needs a number',
  'extract 需要且只需要一个输入': 'extract takes exactly one input',
  'info 需要且只需要一个输入': 'info takes exactly one input',
  'pack 需要 -o OUTPUT.pkg 和一个文件夹': 'pack needs -o OUTPUT.pkg and a folder',

  // the window's folder dialog
  '选择文件夹': 'Choose a folder',
  '选择': 'Choose',
  '取消': 'Cancel',
  '窗口未打开，无法显示文件夹对话框': 'The window is not open, so no folder dialog can be shown',
  '已有一个文件夹对话框打开': 'A folder dialog is already open',
  '文件夹对话框参数无效': 'Invalid folder dialog arguments',
  '所选文件夹的路径过长': 'The chosen folder\'s path is too long',

  // a file to copy that a link puts outside its folder
  '文件位于所在文件夹之外': 'The file lies outside its folder',
};

// The parts of a package that the unpacker names when one ends too early.
export const PACKAGE_PARTS = {
  '魔数长度': 'the magic length',
  '魔数': 'the magic',
  '条目数': 'the entry count',
  '路径长度': 'a path length',
  '条目路径': 'an entry path',
  '条目偏移': 'an entry offset',
  '条目长度': 'an entry length',
};

// Messages with a variable part, tried in order; the first that matches the whole text wins.
// In a template, {name} or {1} is the group's text, itself translated when it is a known
// text (so "错误: 不是普通文件" becomes "Error: Not a regular file"); a function
// template gets the match and the translator.
export const PATTERNS = [
  // a RePKG program that another account could change
  [/^属于另一个用户（uid (?<uid>\d+)），只运行属于你或 root 的程序$/, 'it belongs to another user (uid {uid}); only programs owned by you or root are run'],
  [/^其他用户可以通过组（gid (?<gid>\d+)）修改它$/, 'other users can change it through its group (gid {gid})'],
  [/^…（省略 (?<n>\d+) 行）…$/, (m) => `… (${m.groups.n} ${plural(m.groups.n, 'line', 'lines')} left out) …`],

  // a tool's error line, and the folder a removal refuses (the file layer's own text)
  [/^错误: (?<detail>.+)$/s, 'Error: {detail}'],
  [/^目标目录中含有项目目录本身，不会删除: (?<paths>.+)$/s, 'The target folder holds the project folder itself and is not deleted: {paths}'],
  [/^目标目录中含有输入目录中另一个项目的目录，不会删除: (?<path>.+)$/s, 'The target folder holds the folder of another project of the input folder and is not deleted: {path}'],

  // folder copies: "3 项复制失败: a -> b: why; c -> d: why; 另有 1 项未列出"
  [/^(?<n>\d+) 项复制失败: (?<list>.+)$/s, (m, t) =>
    `${m.groups.n} ${plural(m.groups.n, 'item', 'items')} could not be copied: ` +
    m.groups.list.split('; ').map(t).join('; ')],
  [/^另有 (?<n>\d+) 项未列出$/, (m) => `${m.groups.n} more not listed`],
  [/^(?<a>(?:(?! 与 ).)+) 与 (?<b>.+) 是同一个文件$/s, '{a} and {b} are the same file'],

  // the platform layer's own errors
  [/^无法打开文件管理器（xdg-open 退出状态 (?<n>-?\d+)）$/, 'Could not open the file manager (xdg-open exit status {n})'],
  [/^平台错误 (?<n>-?\d+)$/, 'Platform error {n}'],

  // processes: how a crashed RePKG ended, and Windows error codes
  [/^(?<name>(?:0x[0-9A-Fa-f]+ )?[A-Z][A-Z0-9_]*)（(?<meaning>[^（）]+)）$/, (m, t) =>
    `${m.groups.name} (${lowerFirst(t(m.groups.meaning))})`],
  [/^(?<code>\S+)（异常状态）$/, '{code} (exception status)'],
  [/^信号 (?<n>-?\d+)$/, 'signal {n}'],
  [/^Windows 错误 (?<n>-?\d+)$/, 'Windows error {n}'],

  // unpacker: error lines
  [/^找不到输入: (?<path>.+)$/s, 'Input not found: {path}'],
  [/^文件夹中没有 \.pkg 包: (?<path>.+)$/s, 'No .pkg package in the folder: {path}'],
  [/^无法创建输出文件夹 (?<rest>.+)$/s, 'Could not create the output folder {rest}'],
  [/^无法读取包 (?<rest>.+)$/s, 'Could not read the package {rest}'],
  [/^条目 '(?<entry>.*)' 无法写入: (?<detail>.+)$/s, "Entry '{entry}' could not be written: {detail}"],
  [/^拒绝不安全的条目路径 '(?<entry>.*)'（(?<why>[^（）]+)），未写入$/s, (m, t) =>
    `Refused the unsafe entry path '${m.groups.entry}' (${lowerFirst(t(m.groups.why))}); not written`],
  [/^名称含有 Windows 不允许的字符 '(?<c>.*)'$/s, "Name contains '{c}', which Windows does not allow"],
  [/^(?<n>\d+) 个文件无法写入，解包不完整$/, (m) =>
    `${m.groups.n} ${plural(m.groups.n, 'file', 'files')} could not be written; the extraction is incomplete`],
  [/^无法复制 (?<rest>.+)$/s, 'Could not copy {rest}'],
  [/^未知选项 (?<option>.+)$/s, 'Unknown option {option}'],
  [/^未知命令 (?<command>.+)$/s, 'Unknown command {command}'],
  [/^(?<option>\S+) 需要一个文件夹$/, '{option} needs a folder'],

  // unpacker: files and folders
  [/^无法打开 (?<rest>.+)$/s, 'Could not open {rest}'],
  [/^无法读取文件信息 (?<rest>.+)$/s, 'Could not read the file information of {rest}'],
  [/^无法读取 (?<rest>.+)$/s, 'Could not read {rest}'],
  [/^读取失败 (?<rest>.+)$/s, 'Could not read {rest}'],
  [/^无法创建文件夹 (?<rest>.+)$/s, 'Could not create the folder {rest}'],
  [/^无法创建 (?<rest>.+)$/s, 'Could not create {rest}'],
  [/^无法写入 (?<rest>.+)$/s, 'Could not write {rest}'],
  [/^写入失败 (?<rest>.+)$/s, 'Could not write {rest}'],
  [/^不是普通文件: (?<path>.+)$/s, 'Not a regular file: {path}'],
  [/^读取超出文件末尾: (?<path>.+)$/s, 'Read past the end of the file: {path}'],
  [/^文件被截断: (?<path>.+)$/s, 'The file is truncated: {path}'],
  [/^文件在打包时被改动: (?<path>.+)$/s, 'The file changed while it was being packed: {path}'],
  [/^输出路径中有符号链接，拒绝经过它写入: (?<path>.+)$/s, 'The output path holds a symbolic link; nothing is written through it: {path}'],
  [/^输出路径中已有同名的非文件夹项: (?<path>.+)$/s, 'The output path holds an item of that name that is not a folder: {path}'],

  // unpacker: damaged or foreign packages
  [/^不是 PKG 包：文件只有 (?<n>\d+) 字节$/, (m) => `Not a PKG package: the file has only ${bytes(m.groups.n)}`],
  [/^不是 PKG 包：魔数长度 (?<n>-?\d+) 无效$/, 'Not a PKG package: invalid magic length {n}'],
  [/^不是 PKG 包：未知魔数 '(?<magic>.*)'$/s, "Not a PKG package: unknown magic '{magic}'"],
  [/^包头被截断（读取(?<part>.+?)时，偏移 (?<at>\d+)，文件只有 (?<size>\d+) 字节）$/, (m) =>
    `The package header is truncated (reading ${PACKAGE_PARTS[m.groups.part] ?? m.groups.part} at offset ${m.groups.at}; the file has only ${bytes(m.groups.size)})`],
  [/^条目数为负数 \((?<n>-?\d+)\)$/, 'The entry count is negative ({n})'],
  [/^条目表被截断：声明 (?<n>\d+) 个条目，文件只剩 (?<left>\d+) 字节$/, (m) =>
    `The entry table is truncated: ${m.groups.n} ${plural(m.groups.n, 'entry', 'entries')} declared, only ${bytes(m.groups.left)} left in the file`],
  [/^第 (?<i>\d+) 个条目的路径长度 (?<n>-?\d+) 无效$/, 'Entry {i} has an invalid path length ({n})'],
  [/^条目 '(?<entry>.*)' 超出文件范围：偏移 (?<at>-?\d+)，长度 (?<len>-?\d+)，数据区从 (?<start>\d+) 开始，文件共 (?<size>\d+) 字节（包已损坏或被截断）$/s, (m) =>
    `Entry '${m.groups.entry}' lies outside the file: offset ${m.groups.at}, length ${m.groups.len}, data from ${m.groups.start}, file size ${bytes(m.groups.size)} (the package is damaged or truncated)`],
  [/^条目共 (?<total>\d+) 字节，超过包大小 (?<size>\d+) 字节的 (?<k>\d+) 倍（条目数据重复使用，包已损坏或被伪造）$/, (m) =>
    `The entries hold ${bytes(m.groups.total)}, more than ${m.groups.k} times the package size of ${bytes(m.groups.size)} (entry data is reused; the package is damaged or forged)`],
  [/^条目 '(?<a>.*)' 与条目 '(?<b>.*)' 的数据重叠（包已损坏或被伪造）$/s, "Entries '{a}' and '{b}' overlap (the package is damaged or forged)"],
];

const HAN = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/;
// The service nests a message in another a few times at most ("复制失败: 3 项复制失败: a -> b:
// 不是普通文件"); the limits keep a hostile line (a package entry named "a: b: c: …") quick.
const MAX_DEPTH = 8;
const MAX_SPLITS = 8;

function plural(n, one, many) {
  return n === '1' ? one : many;
}

function bytes(n) {
  return `${n} ${plural(n, 'byte', 'bytes')}`;
}

// "Out of memory" inside parentheses reads "out of memory"; "DLL …" keeps its capitals.
function lowerFirst(text) {
  return /^[A-Z][a-z ]/.test(text) ? text[0].toLowerCase() + text.slice(1) : text;
}

function render(template, match, tr) {
  if (typeof template === 'function') return template(match, tr);
  return template.replace(/\{(\w+)\}/g, (whole, name) => {
    const value = /^\d+$/.test(name) ? match[Number(name)] : match.groups?.[name];
    return value === undefined ? '' : tr(value);
  });
}

// One line of text without white space at its ends. The parts looked at are ever shorter pieces
// of the line, each translated once (`seen`).
function translateCore(text, depth, seen) {
  if (!HAN.test(text)) return text;
  if (Object.hasOwn(FIXED, text)) return FIXED[text];
  if (depth >= MAX_DEPTH) return text;
  const tr = (part) => translateLine(part, depth + 1, seen);
  for (const [pattern, template] of PATTERNS) {
    const match = pattern.exec(text);
    if (match) return render(template, match, tr);
  }
  // "<path>: <known message>", as the service joins a path and the reason for it. A head in
  // Chinese that is no path is a message of its own that the tables do not know: left whole.
  for (let at = text.indexOf(': '), n = 0; at >= 0 && n < MAX_SPLITS; at = text.indexOf(': ', at + 1), n++) {
    const head = text.slice(0, at);
    if (HAN.test(head) && !/[\\/]/.test(head)) continue;
    const tail = text.slice(at + 2);
    const english = tr(tail);
    if (english !== tail) return text.slice(0, at + 2) + english;
  }
  return text;
}

// The service's lines carry indentation and a line feed now and then: kept as they are.
function translateLine(text, depth, seen) {
  let english = seen.get(text);
  if (english === undefined) {
    const [, lead, core, trail] = /^(\s*)([\s\S]*?)(\s*)$/.exec(text);
    const inner = translateCore(core, depth, seen);
    english = inner === core ? text : lead + inner + trail;
    seen.set(text, english);
  }
  return english;
}

// The English for a message of the service; a text it does not know comes back unchanged.
// A reason of several lines is translated line by line.
export function serviceTextEn(text) {
  if (typeof text !== 'string' || !HAN.test(text)) return text;
  return text
    .split(/(\r?\n)/)
    .map((part, i) => (i % 2 ? part : translateLine(part, 0, new Map())))
    .join('');
}
