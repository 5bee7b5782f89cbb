// How each agent is run headless against the scripted model: its own home, its settings,
// its command line, and where it tells what it did.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  cleanEnvironment, endGroup, hookRuns, parseJsonLines, quote, readJsonLines, recorder, run, track, writeJson,
} from './support.mjs';

// The hook command of the recorder around ostrel-agent with these arguments.
export function hookCommand(scenario, args = []) {
  return ['/bin/sh', recorder, scenario.hookLog, scenario.binary, ...args].map(quote).join(' ');
}

// ----- Claude Code -----

export function claudeHooks(scenario, events) {
  const hooks = {};
  for (const event of events) {
    const args = event === 'Stop' && scenario.reply ? ['--reply'] : [];
    hooks[event] = [{ hooks: [{ type: 'command', command: hookCommand(scenario, args), timeout: 120 }] }];
  }
  return { hooks };
}

// The folder of the project's transcripts: the working folder with every character that is
// not a letter or digit written as '-'.
function claudeTranscripts(home, cwd) {
  return path.join(home, '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
}

export function claudeEnvironment(scenario, extra = {}) {
  return cleanEnvironment(scenario, {
    HOME: scenario.home,
    TMPDIR: scenario.tmp,
    CLAUDE_TMPDIR: scenario.tmp,
    ANTHROPIC_BASE_URL: `http://127.0.0.1:${scenario.model.port}`,
    ANTHROPIC_API_KEY: 'sk-ant-offline-test',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_AUTOUPDATER: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
    ...extra,
  });
}

// One headless run. `settings` (an object) goes in through --settings; `mcp` registers
// these servers only; `host` drives it through its stream-json input, as a host program
// does, which is where questions and notifications exist.
export async function runClaude(scenario, { prompt, settings, mcp, host = false, waitForHook, extraArgs = [], env = {}, onStart }) {
  const args = ['-p', ...(host ? [] : [prompt]), '--output-format', 'stream-json', '--verbose', '--include-hook-events', '--permission-mode', 'default'];
  if (settings) {
    const file = path.join(scenario.dir, 'claude-settings.json');
    writeJson(file, settings);
    args.push('--settings', file);
  }
  if (mcp) {
    const file = path.join(scenario.dir, 'claude-mcp.json');
    writeJson(file, { mcpServers: mcp });
    args.push('--mcp-config', file, '--strict-mcp-config');
  }
  args.push(...extraArgs);
  let input = null;
  let onStdout;
  if (host) {
    args.push('--input-format', 'stream-json', '--permission-prompt-tool', 'stdio');
    input = prompt;
    // The host answers nothing itself: a hook must decide. Its stdin closes once the result
    // is out, no hook is running and the hook of `waitForHook` has run (the agent ends hooks
    // still running when it exits, and may start one after the result), so that the
    // session ends as it does for a host; 15 s after the result it closes anyway.
    let resultAt = 0;
    onStdout = (text) => {
      if (!resultAt && text.includes('"type":"result"')) resultAt = Date.now();
    };
    const userStart = onStart;
    onStart = (child) => {
      userStart?.(child);
      const poll = setInterval(() => {
        if (!resultAt) return;
        const runs = hookRuns(scenario.hookLog);
        const settled = runs.every((r) => r.finished) && (!waitForHook || runs.some((r) => r.input.hook_event_name === waitForHook));
        if (settled || Date.now() - resultAt > 15000) {
          clearInterval(poll);
          child.stdin.end();
        }
      }, 100);
      child.on('close', () => clearInterval(poll));
    };
  }
  const started = run(scenario.agent.program, [...scenario.agent.args, ...args], {
    env: claudeEnvironment(scenario, env), cwd: scenario.project, input, keepInput: host, timeoutMs: scenario.timeoutMs, onStdout, onStart,
  });
  const result = await started;
  result.events = parseJsonLines(result.stdout);
  return result;
}

// The line by which a host stops the turn under way.
export const claudeHostInterrupt = `${JSON.stringify({ type: 'control_request', request_id: 'interrupt-1', request: { subtype: 'interrupt' } })}\n`;

// The prompt line a host writes on the stream-json input.
export function claudeHostPrompt(text) {
  return `${JSON.stringify({ type: 'user', message: { role: 'user', content: text }, parent_tool_use_id: null, session_id: '' })}\n`;
}

// The tool results the agent handed to the model, from the transcript of the run.
export function claudeToolResults(scenario) {
  const results = [];
  const folder = claudeTranscripts(scenario.home, fs.realpathSync(scenario.project));
  if (!fs.existsSync(folder)) return results;
  for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.jsonl'))) {
    for (const entry of readJsonLines(path.join(folder, name))) {
      for (const part of Array.isArray(entry.message?.content) ? entry.message.content : []) {
        if (part.type !== 'tool_result') continue;
        const content = typeof part.content === 'string'
          ? part.content
          : (part.content ?? []).map((c) => c.text ?? '').join('\n');
        results.push({ id: part.tool_use_id, content, isError: part.is_error === true });
      }
    }
  }
  return results;
}

// ----- Codex -----

// A read-only sandbox: a command that asks to leave it needs a permission.
export function codexConfig(scenario, { extra = '' } = {}) {
  return `model = "gpt-5.5"
model_provider = "fake"
approval_policy = "on-request"
sandbox_mode = "read-only"
check_for_update_on_startup = false

[model_providers.fake]
name = "fake"
base_url = "http://127.0.0.1:${scenario.model.port}/v1"
wire_api = "responses"
env_key = "FAKE_KEY"
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false

[features]
hooks = true
${extra}`;
}

export function codexHooks(scenario, events) {
  const hooks = {};
  for (const event of events) {
    hooks[event] = [{ matcher: '*', hooks: [{ type: 'command', command: hookCommand(scenario, ['--from', 'codex']), timeout: 120 }] }];
  }
  return { hooks };
}

export function codexEnvironment(scenario, extra = {}) {
  return cleanEnvironment(scenario, {
    HOME: scenario.home, CODEX_HOME: scenario.codexHome, TMPDIR: scenario.tmp, FAKE_KEY: 'offline-test', ...extra,
  });
}

// The last message goes to a file of the scenario's folder, for the failure report.
export async function runCodex(scenario, { prompt, extraArgs = [], env = {}, onStart }) {
  const lastMessage = path.join(scenario.dir, 'codex-last-message.txt');
  const args = ['exec', '--skip-git-repo-check', '--color', 'never', '-o', lastMessage, ...extraArgs, prompt];
  return run(scenario.agent.program, [...scenario.agent.args, ...args], {
    env: codexEnvironment(scenario, env), cwd: scenario.project, timeoutMs: scenario.timeoutMs, onStart,
  });
}

// Approves the hooks of CODEX_HOME as a person does in the /hooks screen: through the
// agent's own app server, which lists each hook with its hash and stores the trust.
export async function codexTrustHooks(scenario) {
  const child = spawn(scenario.agent.program, [...scenario.agent.args, 'app-server'], {
    env: codexEnvironment(scenario), cwd: scenario.project, stdio: ['pipe', 'pipe', 'pipe'], detached: true,
  });
  track(child);
  const pending = new Map();
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        continue;
      }
      if (message.id !== undefined && pending.has(message.id)) {
        pending.get(message.id)(message);
        pending.delete(message.id);
      }
    }
  });
  let next = 1;
  const call = (method, params) => new Promise((resolve, reject) => {
    const id = next++;
    const timer = setTimeout(() => reject(new Error(`codex app-server gave no answer to ${method}`)), 20000);
    pending.set(id, (message) => {
      clearTimeout(timer);
      if (message.error) reject(new Error(`${method}: ${JSON.stringify(message.error)}`));
      else resolve(message.result);
    });
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  });
  try {
    await call('initialize', { clientInfo: { name: 'ostrel-agent-tests', version: '1' } });
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'initialized' })}\n`);
    const listed = await call('hooks/list', { cwds: [scenario.project] });
    const hooks = codexListedHooks(listed);
    if (hooks.length === 0) throw new Error(`codex lists no hooks: ${JSON.stringify(listed)}`);
    const value = Object.fromEntries(hooks.map((h) => [h.key, { trusted_hash: h.currentHash }]));
    await call('config/batchWrite', { edits: [{ keyPath: 'hooks.state', value, mergeStrategy: 'upsert' }] });
    return codexListedHooks(await call('hooks/list', { cwds: [scenario.project] }));
  } finally {
    endGroup(child.pid);
  }
}

function codexListedHooks(listed) {
  const found = [];
  const visit = (value) => {
    if (Array.isArray(value)) value.forEach(visit);
    else if (value && typeof value === 'object') {
      if (typeof value.key === 'string' && 'currentHash' in value) found.push(value);
      else Object.values(value).forEach(visit);
    }
  };
  visit(listed);
  return found;
}

// ----- Gemini CLI -----

export const geminiBaseSettings = {
  general: { enableAutoUpdate: false, enableAutoUpdateNotification: false },
  privacy: { usageStatisticsEnabled: false },
  telemetry: { enabled: false },
  security: { auth: { selectedType: 'gemini-api-key' } },
  hooksConfig: { enabled: true },
};

export function geminiHooks(scenario, events) {
  const hooks = {};
  for (const event of events) {
    const matcher = ['BeforeTool', 'AfterTool'].includes(event) ? { matcher: '*' } : {};
    hooks[event] = [{ ...matcher, hooks: [{ type: 'command', name: 'ostrel', command: hookCommand(scenario, ['--from', 'gemini']), timeout: 120000 }] }];
  }
  return hooks;
}

export function geminiEnvironment(scenario, extra = {}) {
  return cleanEnvironment(scenario, {
    HOME: scenario.home,
    GEMINI_CLI_HOME: scenario.home,
    TMPDIR: scenario.tmp,
    GEMINI_API_KEY: 'offline-test',
    GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${scenario.model.port}`,
    GEMINI_CLI_TRUST_WORKSPACE: 'true',
    NO_BROWSER: 'true',
    ...extra,
  });
}

export async function runGemini(scenario, { prompt, extraArgs = [], env = {} }) {
  const args = [...scenario.agent.args, '-m', 'gemini-2.5-flash', '--approval-mode', 'yolo', ...extraArgs, '-p', prompt];
  return run(scenario.agent.program, args, {
    env: geminiEnvironment(scenario, env), cwd: scenario.project, timeoutMs: scenario.timeoutMs,
  });
}
