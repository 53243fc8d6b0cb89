// English for the service's own messages. The service always answers in Chinese (scripts and
// the raw log rely on those texts); an English page passes each message it shows through
// serviceTextEn. Fixed messages are looked up by their exact text, messages with a number, a
// path or another message inside them by the patterns below. Anything else (a system error
// text, a path, a name) comes back unchanged.

// Messages that are always the same text, by where the service sends them.
export const FIXED = {
  // settings
  '保存失败': 'Could not save the settings',

  // the program
  '只有在浏览器中打开页面时才能从页面退出 Tarnwick': 'Tarnwick can be quit from a page only when its pages are open in the browser',
  'Tarnwick 正在退出': 'Tarnwick is quitting',
  '没有日志文件夹': 'There is no log folder',

  // requests
  '只有启动 Tarnwick 的用户可以使用它': 'Only the user who started Tarnwick can use it',
  '连接数已达上限，请稍后再试': 'Too many connections; please try again shortly',
  '请求头 Sec-Fetch-Site 的值无效': 'The Sec-Fetch-Site request header has an invalid value',
  '以 root 身份运行: 只有以 root 身份运行的程序可以使用 Tarnwick':
    'Running as root: only programs that run as root can use Tarnwick',
  // why a RePKG program is not run
  '所有用户都可以修改它': 'every user can change it',
  '另一个程序正在修改它': 'another program is changing it',
  '请求体不完整或格式错误': 'The request body is incomplete or malformed',
  '请求体不是有效的 JSON': 'The request body is not valid JSON',
  '参数格式不正确': 'Invalid parameters',
  '输出文件夹命名只能是 id、title 或 title_id': 'Output folder names must be id, title or title_id',

  // scan
  '输入路径不能为空': 'Input folder is required',
  '输入路径必须是文本': 'Input folder must be a text path',
  '输入路径不存在': 'Input folder does not exist',
  '输出路径不能为空': 'Output folder is required',
  '输出路径必须是文本': 'Output folder must be a text path',
  '输出路径不存在': 'Output folder does not exist',
  '缓存已清除': 'Cache cleared',
  '根目录': 'Root folder',

  // skipped folders
  'project.json 无法读取': 'project.json cannot be read',
  'project.json 不是有效的 JSON 对象': 'project.json is not a valid JSON object',
  'project.json 中没有项目类型': 'project.json has no project type',

  // what extraction will give (project info)
  '完整': 'Complete',
  '部分': 'Partial',
  '无法提取': 'Cannot be extracted',
  '无法读取': 'Unreadable',
  '未知': 'Unknown',
  '场景中没有动画纹理和视频：它的动态来自场景特效，提取后不会保留': 'The scene has no animated texture and no video: its motion comes from the scene’s effects and will not survive extraction',
  '当前设置的 RePKG 不是 Tarnwick 的解包程序：此结论描述的是 Tarnwick 自带的解包程序': 'The RePKG of the settings is not Tarnwick’s unpacker: this describes Tarnwick’s own unpacker',
  '场景项目中没有 .pkg 包': 'The scene project has no .pkg package',
  '场景包不是普通文件': 'The scene package is not a regular file',
  '找不到 Tarnwick 的解包程序，无法判断': 'Tarnwick’s unpacker was not found, so this cannot be told',
  '解包程序超时': 'The unpacker timed out',
  '解包程序的输出过大': 'The unpacker’s answer is too large',
  '解包程序未能运行': 'The unpacker could not run',
  '解包程序的回答无法识别': 'The unpacker’s answer cannot be read',
  '项目文件夹不存在': 'The project folder does not exist',
  '该文件夹不是可提取的项目': 'This folder is not a project that can be extracted',
  '无法读取项目文件夹': 'The project folder cannot be read',

  // extraction: start, stop and the task's end
  '路径不能为空': 'Path is required',
  '任务已开始': 'Task started',
  '已有提取任务正在运行': 'An extraction is already running',
  'RePKG.exe 未找到': 'RePKG.exe not found',
  '请确保 RePKG.exe 存在于指定路径': 'Make sure RePKG.exe exists at the RePKG path',
  '✗ 处理失败': '✗ Failed',

  // task report: why a project failed
  '任务被用户停止，处理已中断': 'Stopped by the user before the project was finished',
  '处理失败，没有给出错误信息': 'Failed without an error message',

  // folder copies
  '不是普通文件': 'Not a regular file',
  '不是普通文件或文件夹': 'Not a regular file or folder',
  '链接指向正在复制的上级文件夹，已跳过': 'Link leads back to a folder being copied; skipped',
  '链接指向复制目标之内，已跳过': "Link leads into the copy's destination; skipped",

  // files: delete and open location
  '不能删除根目录或用户主目录': 'The root folder and the home folder cannot be deleted',
  '不能删除程序所在的目录或其上级目录': "The program's folder and the folders above it cannot be deleted",
  '目录不存在': 'Folder does not exist',
  '不能删除指向文件夹的链接': 'A link to a folder cannot be deleted',
  '未指定要删除的项目': 'No projects selected for deletion',
  '"dirPaths" 必须是文件夹路径文本的列表': '"dirPaths" must be a list of folder paths',
  '路径必须是文本': 'Path must be text',
  '路径不存在': 'Path does not exist',

  // backgrounds
  '未选择文件': 'No file selected',
  '文件名为空': 'The file has no name',
  '不支持的图片格式': 'Unsupported image format',
  '文件名不能为空': 'File name is required',
  '文件不存在': 'File does not exist',

  // processes: starting RePKG, and how a crashed one ended
  '没有要运行的程序': 'No program to run',
  '无法读取子进程的输出': "Could not read the child process's output",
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

  // folder browser and the window's folder dialog
  '请给出完整的文件夹路径': 'Give the full path of a folder',
  '文件夹不存在': 'The folder does not exist',
  '不是文件夹': 'Not a folder',
  '选择文件夹': 'Choose a folder',
  '选择': 'Choose',
  '取消': 'Cancel',
  '窗口未打开，无法显示文件夹对话框': 'The window is not open, so no folder dialog can be shown',
  '已有一个文件夹对话框打开': 'A folder dialog is already open',
  '文件夹对话框参数无效': 'Invalid folder dialog arguments',
  '所选文件夹的路径过长': 'The chosen folder\'s path is too long',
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
// message (so "错误: 输入路径不存在" becomes "Error: Input folder does not exist"); a function
// template gets the match and the translator.
export const PATTERNS = [
  // settings
  [/^保存失败: (?<detail>.+)$/s, 'Could not save the settings: {detail}'],
  [/^设置格式错误："(?<key>[^"]*)" 必须是对象$/, 'Invalid settings: "{key}" must be an object'],
  // what extraction will give
  [/^嵌入图像 (?<n>.+)$/, 'embedded image {n}'],
  [/^无法判断：(?<detail>.+)$/s, 'Cannot tell: {detail}'],
  [/^一次最多查询 (?<n>\d+) 个项目文件夹$/, 'At most {n} project folders can be asked for at once'],

  // requests
  [/^请求体过大（上限 (?<mb>\d+) MB）$/, 'The request body is too large (limit {mb} MB)'],

  // skipped folders
  [/^预设，属于创意工坊项目 (?<id>.+)$/, 'Preset of workshop item {id}'],
  [/^未知的项目类型「(?<type>.*)」$/s, 'Unknown project type “{type}”'],

  // extraction: the task's end
  [/^RePKG\.exe 未找到: (?<path>.+)$/s, 'RePKG.exe not found: {path}'],
  [/^路径: (?<path>.+)$/s, 'Path: {path}'],
  [/^扫描输入目录失败: (?<detail>.+)$/s, 'Could not scan the input folder: {detail}'],
  [/^未找到任何项目文件: (?<path>.+)$/s, 'No projects found in {path}'],
  [/^创建输出目录失败: (?<detail>.+)$/s, 'Could not create the output folder: {detail}'],
  [/^提取任务异常: (?<detail>.+)$/s, 'The extraction failed unexpectedly: {detail}'],
  [/^无法启动任务线程: (?<detail>.+)$/s, 'Could not start the task: {detail}'],
  [/^失败: (?<n>\d+) 个$/, 'Failed: {n}'],
  [/^耗时: (?<s>[\d.]+)秒$/, 'Took {s} s'],
  [/^（输出超过 (?<mb>\d+) MiB，其余部分已舍弃）$/, '(Output over {mb} MiB; the rest was dropped)'],

  // requests past a limit, or with headers that cannot be taken
  [/^日志流已达上限（(?<n>\d+) 个），请关闭其他页面后再试$/, 'Too many log streams (at most {n}); close other pages and try again'],
  [/^请求头 (?<name>\S+) 为空$/, 'The request header {name} is empty'],
  [/^请求头 (?<name>\S+) 重复$/, 'The request header {name} is repeated'],

  // a RePKG program that another account could change
  [/^拒绝运行 RePKG 程序 (?<path>.+?): (?<why>[^:]+)$/s, 'Refused to run the RePKG program {path}: {why}'],
  [/^属于另一个用户（uid (?<uid>\d+)），只运行属于你或 root 的程序$/, 'it belongs to another user (uid {uid}); only programs owned by you or root are run'],
  [/^其他用户可以通过组（gid (?<gid>\d+)）修改它$/, 'other users can change it through its group (gid {gid})'],
  [/^…（省略 (?<n>\d+) 行）…$/, (m) => `… (${m.groups.n} ${plural(m.groups.n, 'line', 'lines')} left out) …`],

  // task report: why a project failed
  [/^处理异常: (?<detail>.+)$/s, 'Error: {detail}'],
  [/^复制失败: (?<detail>.+)$/s, 'Copy failed: {detail}'],
  [/^错误: (?<detail>.+)$/s, 'Error: {detail}'],
  [/^RePKG 未找到: (?<path>.+)$/s, 'RePKG not found: {path}'],
  [/^RePKG 异常终止: (?<how>.+)$/s, 'RePKG ended abnormally: {how}'],
  [/^RePKG 的输出无法按 (?<charset>.+) 解码$/s, "RePKG's output could not be decoded as {charset}"],
  [/^处理超时（超过(?<s>[\d.]+)秒）$/, (m) => `Timed out after ${m.groups.s} ${plural(m.groups.s, 'second', 'seconds')}`],
  [/^项目输出目录就是项目目录本身: (?<path>.+)$/s, 'The project output folder is the project folder itself: {path}'],
  [/^项目输出目录位于项目目录之内: (?<path>.+)$/s, 'The project output folder lies inside the project folder: {path}'],
  [/^项目输出目录包含项目目录: (?<paths>.+)$/s, 'The project output folder contains the project folder: {paths}'],
  [/^目标是符号链接，不会写入: (?<path>.+)$/s, 'The target is a symbolic link and is not written to: {path}'],
  [/^目标是符号链接，不会删除: (?<path>.+)$/s, 'The target is a symbolic link and is not deleted: {path}'],
  [/^目标不是文件夹: (?<path>.+)$/s, 'The target is not a folder: {path}'],
  [/^项目文件夹名称无效，不会用作输出目录名: "(?<name>.*)"$/s, 'The project folder has no usable name for its output folder: "{name}"'],
  [/^目标目录中含有项目目录本身，不会删除: (?<paths>.+)$/s, 'The target folder holds the project folder itself and is not deleted: {paths}'],
  [/^旧的输出目录未能删除，下次运行时再删除: (?<detail>.+)$/s, 'The old output folder could not be deleted; the next run deletes it: {detail}'],
  [/^链接指向项目目录之外，未复制: (?<path>.+)$/s, 'A link leads out of the project and was not copied: {path}'],
  [/^删除已存在的目标目录失败: (?<detail>.+)$/s, 'Could not delete the existing target folder: {detail}'],

  // folder copies: "3 项复制失败: a -> b: why; c -> d: why; 另有 1 项未列出"
  [/^(?<n>\d+) 项复制失败: (?<list>.+)$/s, (m, t) =>
    `${m.groups.n} ${plural(m.groups.n, 'item', 'items')} could not be copied: ` +
    m.groups.list.split('; ').map(t).join('; ')],
  [/^另有 (?<n>\d+) 项未列出$/, (m) => `${m.groups.n} more not listed`],
  [/^(?<a>(?:(?! 与 ).)+) 与 (?<b>.+) 是同一个文件$/s, '{a} and {b} are the same file'],

  // files: open location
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
