// node run.mjs BUILD_DIR: runs every scenario against the agents that install.mjs chose,
// in a network namespace of its own where only the loopback device is up, a few at a time.
// AGENT_BINARY=PATH runs them against another ostrel-agent; AGENT_SCENARIOS=TEXT runs only
// the scenarios whose name holds TEXT; AGENT_JOBS=N runs N at once (4).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startModel } from './model.mjs';
import { scenarios } from './scenarios.mjs';
import { endAllGroups, endGroup, hookRuns, quote, settleHooks, startApp } from './support.mjs';

const buildDir = path.resolve(process.argv[2] ?? 'build');

// Everything runs with no network: a fresh namespace, with the loopback device up for the
// scripted models. Socket files still reach across it.
if (!process.env.OSTREL_AGENTS_ISOLATED) {
  const asRoot = process.getuid() === 0;
  const args = ['--net', ...(asRoot ? [] : ['--map-root-user']), process.execPath, ...process.argv.slice(1)];
  const child = spawnSync('unshare', args, { stdio: 'inherit', env: { ...process.env, OSTREL_AGENTS_ISOLATED: '1' } });
  if (child.error) console.error(`make agents: cannot make a network namespace with unshare: ${child.error.message}`);
  process.exit(child.status ?? 1);
}
try {
  execFileSync('ip', ['link', 'set', 'lo', 'up'], { stdio: 'pipe' });
  const devices = execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).trim().split('\n');
  if (devices.length !== 1 || !/^\d+: lo:/.test(devices[0])) throw new Error(`network devices beside lo:\n${devices.join('\n')}`);
} catch (error) {
  console.error(`make agents: no namespace with the loopback device alone: ${String(error.stderr || error.message).trim()}`);
  process.exit(1);
}
// An interrupted run ends what it started: the agents, their hooks, the apps, the displays.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    endAllGroups();
    process.exit(1);
  });
}

const macos = path.join(buildDir, 'Ostrel.app', 'Contents', 'MacOS');
const binary = path.resolve(process.env.AGENT_BINARY || path.join(macos, 'ostrel-agent'));
const appProgram = path.join(macos, 'Ostrel');
for (const [what, file] of [['ostrel-agent', binary], ['the stand-in app', appProgram]]) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
  } catch {
    console.error(`make agents: ${what} is not an executable at ${file}`);
    process.exit(1);
  }
}

const selectedFile = path.join(buildDir, 'agents', 'selected.json');
if (!fs.existsSync(selectedFile)) {
  console.error(`make agents: ${selectedFile} is missing; install.mjs chooses and installs the agents`);
  process.exit(1);
}
const agents = JSON.parse(fs.readFileSync(selectedFile, 'utf8'));
console.log(`ostrel-agent: ${binary}`);
// Each agent's own word on its version, in a scratch home: what runs is what was chosen.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-agents-version-'));
for (const agent of Object.values(agents)) {
  const how = agent.choice === 'latest' ? 'the latest release' : 'pinned';
  let said = '';
  if (!agent.error) {
    const answer = spawnSync(agent.program, [...agent.args, '--version'], {
      env: { PATH: process.env.PATH, HOME: scratch, TMPDIR: scratch, LANG: 'C.UTF-8', NO_COLOR: '1' },
      encoding: 'utf8', timeout: 30000,
    });
    said = `${answer.stdout ?? ''}`.trim().split('\n').at(-1) ?? '';
    if (!said.includes(agent.version)) agent.error = `${agent.name} says its version is "${said}", not ${agent.version}`;
  }
  const state = agent.error ? `: ${agent.error}` : `, says "${said}"`;
  console.log(`${agent.name} ${agent.version ?? '(no version)'} (${agent.package}, ${how})${state}`);
}
fs.rmSync(scratch, { recursive: true, force: true });

// Outside the clone, so that no agent takes the clone for the project, and short, so that
// the app's socket path under a scenario's home fits a socket address.
const runsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-agents-'));
const filter = process.env.AGENT_SCENARIOS ?? '';
// The scenarios that spend the longest waiting start first.
const chosen = scenarios.filter((s) => s.name.includes(filter)).sort((a, b) => Number(Boolean(b.long)) - Number(Boolean(a.long)));
const jobs = Math.max(1, Number(process.env.AGENT_JOBS) || 4);

// A small folder of commands named as the agent is, for what looks for it on the path
// (the setup registers Claude Code's MCP server through it, and asks Codex about its hooks).
function agentCommands(bin, id, agent) {
  fs.mkdirSync(bin, { recursive: true });
  const shim = path.join(bin, id);
  fs.writeFileSync(shim, `#!/bin/sh\nexec ${[agent.program, ...agent.args].map(quote).join(' ')} "$@"\n`);
  fs.chmodSync(shim, 0o755);
}

async function runScenario(def, index) {
  const dir = path.join(runsDir, `${String(index + 1).padStart(2, '0')}-${def.agent}`);
  const failures = [];
  const notes = [];
  const started = Date.now();
  const agent = agents[def.agent];
  if (!agent || agent.error) {
    return { def, failures: [agent?.error ?? `no agent "${def.agent}" was chosen`], notes, seconds: 0, dir: null };
  }
  const s = {
    name: def.name, dir, binary, reply: def.reply, timeoutMs: def.timeoutMs ?? 90000,
    agent, home: path.join(dir, 'home'), tmp: path.join(dir, 'tmp'), project: path.join(dir, 'project'),
    hookLog: path.join(dir, 'hooks'), bin: path.join(dir, 'bin'),
  };
  s.codexHome = path.join(s.home, '.codex');
  for (const folder of [s.home, s.tmp, s.project, s.hookLog, s.codexHome]) fs.mkdirSync(folder, { recursive: true });
  agentCommands(s.bin, def.agent, agent);
  s.check = (ok, what, detail) => {
    if (!ok) failures.push(detail === undefined ? what : `${what}\n      got: ${JSON.stringify(detail)?.slice(0, 1500)}`);
  };
  s.hookRuns = () => hookRuns(s.hookLog);
  s.runAgent = async (running) => {
    const result = await running;
    fs.writeFileSync(path.join(dir, 'agent-stdout.txt'), result.stdout);
    fs.writeFileSync(path.join(dir, 'agent-stderr.txt'), result.stderr);
    notes.push(`${agent.name} exited with ${result.signal ?? result.code} after ${result.seconds.toFixed(1)} s`);
    await settleHooks(s.hookLog);
    endGroup(result.pid);
    s.check(!result.timedOut, `${agent.name} finished within ${s.timeoutMs / 1000} s`, result.stderr.slice(-1500));
    return result;
  };
  // The setup as a person runs it, with the agent on the path, in the scenario's home.
  s.setup = async (id) => {
    const env = {
      PATH: `${s.bin}:${process.env.PATH}`, HOME: s.home, CODEX_HOME: s.codexHome, GEMINI_CLI_HOME: s.home,
      TMPDIR: s.tmp, LANG: 'C.UTF-8',
    };
    const result = spawnSync(binary, ['--setup', id], { env, cwd: s.project, encoding: 'utf8', timeout: 60000 });
    fs.writeFileSync(path.join(dir, 'setup-output.txt'), `${result.stdout}\n${result.stderr}`);
    s.check(result.status === 0, `ostrel-agent --setup ${id} succeeded`, { status: result.status, stdout: result.stdout, stderr: result.stderr });
  };
  try {
    s.model = await startModel(def.agent, def.model ?? []);
    const socket = def.defaultSocket
      ? path.join(s.home, 'Library', 'Application Support', 'Ostrel', 'agent.sock')
      : path.join(dir, 'app.sock');
    s.agentEnv = def.defaultSocket ? {} : { OSTREL_AGENT_SOCKET: socket };
    s.app = await startApp(appProgram, dir, def.app ?? {}, socket);
    await def.run(s);
  } catch (error) {
    failures.push(`the scenario could not run: ${error.stack ?? error}`);
  } finally {
    await s.app?.stop();
    await s.model?.close();
    if (s.model) fs.writeFileSync(path.join(dir, 'model-requests.json'), JSON.stringify(s.model.requests, null, 1));
  }
  return { def, failures, notes, seconds: (Date.now() - started) / 1000, dir };
}

const started = Date.now();
const results = [];
const queue = chosen.map((def, index) => [def, index]);
await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
  while (queue.length) {
    const [def, index] = queue.shift();
    const result = await runScenario(def, index);
    if (!result.failures.length && result.dir) fs.rmSync(result.dir, { recursive: true, force: true });
    results.push(result);
    const mark = result.failures.length ? 'FAIL' : 'ok  ';
    console.log(`${mark}  ${def.name} (${result.seconds.toFixed(1)} s)`);
    if (result.failures.length) {
      for (const failure of result.failures) console.log(`    - ${failure}`);
      for (const note of result.notes) console.log(`    (${note})`);
      if (result.dir) console.log(`    folder: ${result.dir}`);
    }
  }
}));
endAllGroups();
if (fs.readdirSync(runsDir).length === 0) fs.rmdirSync(runsDir);

const failed = results.filter((r) => r.failures.length);
const passed = results.length - failed.length;
const percent = results.length ? Math.floor((100 * passed) / results.length) : 0;
console.log('');
if (failed.length) {
  console.log('The following scenarios FAILED:');
  for (const r of failed) console.log(`\t${r.def.name}`);
}
console.log(`${percent}% scenarios passed, ${failed.length} scenarios failed out of ${results.length}`);
console.log(`Total time (real) = ${((Date.now() - started) / 1000).toFixed(1)} s on ${os.availableParallelism()} processors`);
process.exit(failed.length || results.length === 0 ? 1 : 0);
