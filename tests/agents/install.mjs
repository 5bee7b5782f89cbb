// node install.mjs BUILD_DIR: installs the agents into BUILD_DIR/agents/<agent>-<version>
// with npm (the one step that needs the network; npm's cache stays its own, outside the
// clone), and writes BUILD_DIR/agents/selected.json, which the scenarios run. An agent
// already installed at that version is not installed again. AGENT_VERSIONS=latest asks
// npm for each agent's newest release instead of the pinned one.
//
// An agent that cannot be installed is written down with the reason, so that its
// scenarios fail with it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const buildDir = path.resolve(process.argv[2] ?? 'build');
const folder = path.join(buildDir, 'agents');
const pinned = JSON.parse(fs.readFileSync(path.join(here, 'versions.json'), 'utf8'));
const choice = process.env.AGENT_VERSIONS || 'pinned';
if (!['pinned', 'latest'].includes(choice)) {
  console.error(`make agents: AGENT_VERSIONS is "${choice}"; it takes "pinned" (the default) or "latest"`);
  process.exit(2);
}

const npm = (args, options = {}) => execFileSync('npm', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });

function isElf(file) {
  try {
    const head = Buffer.alloc(4);
    const fd = fs.openSync(file, 'r');
    fs.readSync(fd, head, 0, 4, 0);
    fs.closeSync(fd);
    return head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
  } catch {
    return false;
  }
}

// How each agent is started from its install folder: a program and the arguments before
// the agent's own.
const locate = {
  claude(modules) {
    const arch = process.arch === 'arm64' ? 'arm64' : 'x64';
    // The package's postinstall puts the native program in place of its launcher.
    const candidates = [
      path.join(modules, '@anthropic-ai/claude-code/bin/claude.exe'),
      path.join(modules, `@anthropic-ai/claude-code-linux-${arch}/claude`),
    ];
    const native = candidates.find(isElf);
    if (native) return { program: native, args: [] };
    const script = path.join(modules, '@anthropic-ai/claude-code/cli.js');
    return fs.existsSync(script) ? { program: process.execPath, args: [script] } : null;
  },
  codex(modules) {
    const program = path.join(modules, '.bin/codex');
    return fs.existsSync(program) ? { program, args: [] } : null;
  },
  gemini(modules) {
    const script = path.join(modules, '@google/gemini-cli/bundle/gemini.js');
    return fs.existsSync(script) ? { program: process.execPath, args: [script] } : null;
  },
};

function installedVersion(modules, pkg) {
  try {
    return JSON.parse(fs.readFileSync(path.join(modules, pkg, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

fs.mkdirSync(folder, { recursive: true });
const selected = {};
for (const [id, agent] of Object.entries(pinned)) {
  const entry = { name: agent.name, package: agent.package, choice };
  selected[id] = entry;
  try {
    entry.version = choice === 'latest' ? npm(['view', agent.package, 'version']).trim() : agent.version;
    const prefix = path.join(folder, `${id}-${entry.version}`);
    const modules = path.join(prefix, 'node_modules');
    entry.prefix = prefix;
    if (installedVersion(modules, agent.package) !== entry.version || !locate[id](modules)) {
      console.log(`make agents: installing ${agent.package}@${entry.version}`);
      npm(['install', '--prefix', prefix, '--no-audit', '--no-fund', '--no-update-notifier', `${agent.package}@${entry.version}`]);
    }
    const found = installedVersion(modules, agent.package);
    if (found !== entry.version) throw new Error(`npm installed version ${found ?? 'none'}`);
    const start = locate[id](modules);
    if (!start) throw new Error(`no program to start was found in ${modules}`);
    Object.assign(entry, start);
  } catch (error) {
    const detail = (error.stderr || error.message || String(error)).trim().split('\n').slice(-5).join('\n');
    entry.error = `${agent.package}${entry.version ? `@${entry.version}` : ''} could not be installed: ${detail}`;
    console.error(`make agents: ${entry.error}`);
  }
}
fs.writeFileSync(path.join(folder, 'selected.json'), `${JSON.stringify(selected, null, 2)}\n`);
