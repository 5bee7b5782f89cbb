// What every scenario needs beside the agent: folders, the stand-in app, processes that
// end with their whole group, and the hook records.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const here = path.dirname(new URL(import.meta.url).pathname);
// Run through sh, so that the process the hook finds above ostrel-agent is a shell it
// looks through, as with a command line that an agent runs.
export const recorder = path.join(here, 'record-hook');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A word quoted for the shell, as an agent's hook command line is read.
export const quote = (word) => `'${String(word).replaceAll("'", "'\\''")}'`;

export function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

// The JSON values of a text of lines; a line that is not JSON stays as `unreadable`.
export function parseJsonLines(text) {
  return text.split('\n').filter(Boolean).map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      return { unreadable: line };
    }
  });
}

export function readJsonLines(file) {
  return fs.existsSync(file) ? parseJsonLines(fs.readFileSync(file, 'utf8')) : [];
}

// The environment of an agent: nothing inherited but the search path, so that no
// credential, provider setting or CI variable of the caller reaches it. The scenario's
// folder of agent commands comes first on the path, and its own variables are added.
export function cleanEnvironment(scenario, extra) {
  return {
    PATH: `${scenario.bin}:${process.env.PATH}`, LANG: 'C.UTF-8', TERM: 'dumb', NO_COLOR: '1',
    ...scenario.agentEnv, ...extra,
  };
}

// The process groups started, each ended at the latest when the run ends.
const groups = new Set();

export function track(child) {
  groups.add(child.pid);
}

// Runs a program in a process group of its own. It ends, with everything it started,
// after `timeoutMs`; `input` is written to its stdin (null: the null device).
// `keepInput` leaves stdin open after `input`, for `onStdout` to end; `onStart` gets the
// child once started.
export function run(program, args, { env, cwd, input = null, keepInput = false, timeoutMs = 60000, onStdout, onStart } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(program, args, {
      env, cwd, detached: true, stdio: [input === null ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    track(child);
    onStart?.(child);
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (d) => {
      stdout += d;
      onStdout?.(stdout, child);
    });
    child.stderr.on('data', (d) => { stderr += d; });
    if (input !== null) {
      if (keepInput) child.stdin.write(input);
      else child.stdin.end(input);
    }
    const timer = setTimeout(() => {
      timedOut = true;
      endGroup(child.pid);
    }, timeoutMs);
    child.on('error', (error) => { stderr += `\n${error}`; });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, timedOut, seconds: (Date.now() - started) / 1000, pid: child.pid });
    });
  });
}

export function endGroup(pid) {
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    // already gone
  }
  groups.delete(pid);
}

export function endAllGroups() {
  for (const pid of [...groups]) endGroup(pid);
}

// The hook runs of the recorder in `logDir`, oldest first; `finished` false while one is
// still running.
export function hookRuns(logDir) {
  if (!fs.existsSync(logDir)) return [];
  return fs.readdirSync(logDir)
    .filter((name) => name.startsWith('hook.'))
    .map((name) => {
      const dir = path.join(logDir, name);
      const read = (file) => (fs.existsSync(path.join(dir, file)) ? fs.readFileSync(path.join(dir, file), 'utf8') : null);
      let input = {};
      try {
        input = JSON.parse(read('stdin') ?? '{}');
      } catch {
        input = { unreadable: read('stdin') };
      }
      const status = read('status');
      return {
        dir, input, argv: (read('argv') ?? '').trim(), stdout: read('stdout') ?? '', stderr: read('stderr') ?? '',
        status: status === null ? null : Number(status), finished: status !== null,
        time: fs.statSync(path.join(dir, 'argv'), { throwIfNoEntry: false })?.mtimeMs ?? 0,
      };
    })
    .sort((a, b) => a.time - b.time);
}

// Waits until no recorded hook run is still going (an agent may leave one behind).
export async function settleHooks(logDir, ms = 5000) {
  const until = Date.now() + ms;
  while (Date.now() < until && hookRuns(logDir).some((r) => !r.finished)) await sleep(100);
}

// The stand-in app on its own socket, answering by `script`, recording every request.
export async function startApp(appProgram, dir, script, socket = path.join(dir, 'app.sock')) {
  const files = {
    socket, record: path.join(dir, 'app-requests.jsonl'), script: path.join(dir, 'app-script.json'),
    heartbeat: path.join(dir, 'app-heartbeat'), quit: path.join(dir, 'app-quit'),
  };
  writeJson(files.script, script);
  const child = spawn(appProgram, [
    '--socket', files.socket, '--heartbeat', files.heartbeat, '--quit-marker', files.quit,
    '--script', files.script, '--record', files.record,
  ], { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  track(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const stop = stopper(child);
  // The heartbeat file is first touched once the socket listens.
  for (let i = 0; i < 100 && !fs.existsSync(files.heartbeat); ++i) await sleep(50);
  if (!fs.existsSync(files.heartbeat)) {
    endGroup(child.pid);
    throw new Error(`the stand-in app did not start: ${stderr.trim()}`);
  }
  return {
    ...files,
    requests: () => readJsonLines(files.record),
    stop,
  };
}

// Ends a program as its signal handling expects, then its group, whatever is left of it.
function stopper(child) {
  const exited = new Promise((resolve) => child.on('close', resolve));
  return async () => {
    try {
      process.kill(child.pid, 'SIGTERM');
    } catch {
      // gone
    }
    await Promise.race([exited, sleep(3000)]);
    endGroup(child.pid);
  };
}

// A private X display whose idle time starts at zero: a person at the computer.
export async function startDisplay(dir) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '320x240x24'], {
    detached: true, stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'xvfb.log'), 'w'), 'pipe'],
  });
  track(child);
  const stop = stopper(child);
  const number = await new Promise((resolve) => {
    let text = '';
    const timer = setTimeout(() => resolve(''), 10000);
    child.on('error', () => resolve(''));
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
  });
  if (!number) {
    endGroup(child.pid);
    throw new Error('Xvfb did not start a display');
  }
  return { name: `:${number}`, stop };
}
