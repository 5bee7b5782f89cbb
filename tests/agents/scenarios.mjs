// The scenarios: each runs one real agent against the scripted model and the stand-in app,
// and checks what the agent did, from its own output and transcript and from what reached
// the model, the app and the disk.
import fs from 'node:fs';
import path from 'node:path';
import {
  claudeHooks, claudeHostInterrupt, claudeHostPrompt, claudeToolResults, codexConfig, codexHooks, codexTrustHooks,
  geminiBaseSettings, geminiHooks, runClaude, runCodex, runGemini,
} from './agents.mjs';
import { lastUserText } from './model.mjs';
import { startDisplay, writeJson } from './support.mjs';

const denied = 'Denied from the iPhone with Ostrel.';
const allowThenDeny = { kinds: { permission: [{ answer: { decision: 'allow' } }, { answer: { decision: 'deny' } }] } };

// ----- what the model is made to do, in each agent's own tool -----

const claudeShell = (command) => () => ({ tool: 'Bash', input: { command, description: `Run ${command}` } });

// Codex offers one of several shell tools, by version; a call that asks to leave the sandbox
// is the one that needs a permission.
function codexShell(command) {
  return (_request, tools) => {
    const escalation = { sandbox_permissions: 'require_escalated', justification: 'The test needs this file.' };
    if (tools.includes('exec_command')) return { tool: 'exec_command', input: { cmd: command, ...escalation } };
    if (tools.includes('shell_command')) return { tool: 'shell_command', input: { command, ...escalation } };
    return { tool: 'shell', input: { command: ['bash', '-lc', command], ...escalation } };
  };
}

const geminiShell = (command) => () => ({ tool: 'run_shell_command', input: { command, description: `Run ${command}` } });

// The app's tool `ostrel_status` under whatever name the agent gives MCP tools.
function mcpTool(prefix = '') {
  return (_request, tools) => {
    const name = tools.find((t) => t.endsWith('ostrel_status')) ?? `${prefix}ostrel_status`;
    return { tool: name, input: {} };
  };
}

const offered = (tools) => tools.some((t) => t.endsWith('ostrel_status'));

// ----- checks shared by several scenarios -----

function checkPermissionsObeyed(s, { allowedFile, deniedFile, records }) {
  s.check(fs.existsSync(path.join(s.project, allowedFile)), `the allowed command ran (${allowedFile} exists)`);
  s.check(!fs.existsSync(path.join(s.project, deniedFile)), `the denied command did not run (${deniedFile} is absent)`);
  const permissions = records.filter((r) => r.kind === 'permission');
  s.check(permissions.length === 2, 'the app was asked twice', permissions);
}

function checkMcpCall(s, requests) {
  const calls = requests.filter((r) => r.tool === 'ostrel_status');
  s.check(calls.length === 1, 'the app was asked once for the tool ostrel_status', requests);
}

// The events whose records reached the app, by the kind and state they carry.
function recordedKinds(records) {
  return records.map((r) => [r.kind, r.state, r.scope].filter(Boolean).join('/'));
}

function requireAll(s, records, wanted, what) {
  const kinds = recordedKinds(records);
  for (const kind of wanted) s.check(kinds.includes(kind), `${what}: a ${kind} record reached the app`, kinds);
}

// ----- Claude Code -----

const claude = [
  {
    name: 'Claude Code: a permission allowed and one denied from the phone',
    agent: 'claude',
    model: [claudeShell('touch allowed.txt'), claudeShell('touch denied.txt')],
    app: allowThenDeny,
    async run(s) {
      const result = await s.runAgent(runClaude(s, {
        prompt: 'Make two files.', settings: claudeHooks(s, ['PreToolUse', 'PermissionRequest']),
      }));
      const records = s.app.requests();
      checkPermissionsObeyed(s, { allowedFile: 'allowed.txt', deniedFile: 'denied.txt', records });
      const [first, second] = claudeToolResults(s);
      s.check(first?.isError === false, 'the model got the allowed command as a success', first);
      s.check(second?.isError === true && second.content.includes(denied), 'the model got the denial as the tool error', second);
      s.check(records.every((r) => r.agentPid === result.pid), 'every record names the agent process', records.map((r) => r.agentPid));
    },
  },
  {
    name: 'Claude Code: a question answered with one of its options',
    agent: 'claude',
    model: [() => ({
      tool: 'AskUserQuestion',
      input: {
        questions: [{
          question: 'Which colour?', header: 'Colour', multiSelect: false,
          options: [{ label: 'Red', description: 'The warm one.' }, { label: 'Green', description: 'The calm one.' }],
        }],
      },
    })],
    app: { kinds: { question: { answer: { decision: 'option:1' } } } },
    async run(s) {
      await s.runAgent(runClaude(s, { host: true, settings: claudeHooks(s, ['PermissionRequest']), prompt: claudeHostPrompt('Ask me.') }));
      const question = s.app.requests().find((r) => r.kind === 'question');
      s.check(JSON.stringify(question?.options) === '["Red","Green"]', 'the app was shown the two options', question);
      const [result] = claudeToolResults(s);
      s.check(result?.isError === false && result.content.includes('"Which colour?"="Green"'), 'the model got the answer Green', result);
    },
  },
  {
    name: 'Claude Code: a typed reply after Stop continues the turn',
    agent: 'claude',
    reply: true,
    model: [() => ({ text: 'First turn over.' }), (request) => ({ text: `Continuing: ${lastUserText(request.messages ?? [])}` })],
    app: { kinds: { settled: [{ answer: { reply: 'Now run the tests.' } }, { answer: {} }] } },
    async run(s) {
      const result = await s.runAgent(runClaude(s, { prompt: 'Say something.', settings: claudeHooks(s, ['Stop']) }));
      const [stop] = s.app.requests();
      s.check(stop?.awaitReply === true && stop.lastMessage === 'First turn over.', 'the app got the finished turn, waiting for a reply', stop);
      const second = s.model.log.find((entry) => entry.step === 1);
      s.check(second?.lastUser.includes('Now run the tests.'), 'the model was given the typed reply', second);
      const final = result.events.find((e) => e.type === 'result');
      s.check(final?.result?.startsWith('Continuing:') && final.result.includes('Now run the tests.'), 'the agent ended with the continued turn', final?.result);
    },
  },
  {
    name: 'Claude Code: StopFailure from a model API that answers 400',
    agent: 'claude',
    model: [() => ({ status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'The test model refuses this request.' } } })],
    async run(s) {
      // In a host session: a headless run may exit before this hook has run.
      await s.runAgent(runClaude(s, {
        host: true, waitForHook: 'StopFailure', prompt: claudeHostPrompt('Say something.'), settings: claudeHooks(s, ['Stop', 'StopFailure']),
      }));
      const hooks = s.hookRuns().map((h) => h.input.hook_event_name);
      s.check(hooks.includes('StopFailure') && !hooks.includes('Stop'), 'the agent ran the StopFailure hook, not Stop', hooks);
      const input = s.hookRuns().find((h) => h.input.hook_event_name === 'StopFailure')?.input ?? {};
      const expected = input.last_assistant_message || input.error;
      const [record] = s.app.requests();
      s.check(record?.kind === 'settled' && record.scope === 'agent' && record.state === 'finished',
        'the app was told the agent finished', record);
      s.check(typeof expected === 'string' && expected !== '' && record?.lastMessage === expected.slice(0, 600),
        'the record carries the failure as the last message', { record, input });
    },
  },
  {
    name: 'Claude Code: a turn the person interrupts',
    agent: 'claude',
    model: [() => ({ hold: true })],
    async run(s) {
      // The agent may start this hook after the result; the host session waits for it.
      await s.runAgent(runClaude(s, {
        host: true, waitForHook: 'Interrupt', settings: claudeHooks(s, ['Stop', 'Interrupt']), prompt: claudeHostPrompt('Think long.'),
        onStart: (child) => s.model.held.then(() => child.stdin.write(claudeHostInterrupt)),
      }));
      const hooks = s.hookRuns().map((h) => h.input.hook_event_name);
      s.check(hooks.includes('Interrupt'), 'the agent ran the Interrupt hook', hooks);
      const [record] = s.app.requests();
      s.check(record?.kind === 'settled' && record.scope === 'agent' && record.state === 'finished' && record.lastMessage === '',
        'the app was told the turn ended, without a last message', record);
    },
  },
  {
    name: 'Claude Code: the MCP server listed and one tool called',
    agent: 'claude',
    model: [mcpTool('mcp__ostrel__')],
    async run(s) {
      const result = await s.runAgent(runClaude(s, {
        prompt: 'Check Ostrel.',
        mcp: { ostrel: { type: 'stdio', command: s.binary, args: ['--mcp'], env: { OSTREL_AGENT_SOCKET: s.app.socket } } },
        extraArgs: ['--allowedTools', 'mcp__ostrel__ostrel_status'],
      }));
      const init = result.events.find((e) => e.type === 'system' && e.subtype === 'init');
      const server = init?.mcp_servers?.find((m) => m.name === 'ostrel');
      s.check(server?.status === 'connected', 'the agent lists the server as connected', init?.mcp_servers);
      checkMcpCall(s, s.app.requests());
      const [toolResult] = claudeToolResults(s);
      s.check(toolResult?.isError === false && toolResult.content.includes('Done: ostrel_status.'), 'the model got the app\'s result', toolResult);
    },
  },
  {
    name: 'Claude Code: the files of --setup in a fresh home',
    agent: 'claude',
    defaultSocket: true,
    model: [claudeShell('touch through-setup.txt'), mcpTool('mcp__ostrel__')],
    app: { kinds: { permission: { answer: { decision: 'allow' } }, settled: { answer: {} } } },
    async run(s) {
      await s.setup('claude');
      const result = await s.runAgent(runClaude(s, { prompt: 'Make a file.' }));
      requireAll(s, s.app.requests(), ['state/started', 'settled/working/session', 'state/working', 'permission', 'settled/finished/agent'], 'setup');
      s.check(fs.existsSync(path.join(s.project, 'through-setup.txt')), 'the permission granted through the setup hooks let the command run');
      const init = result.events.find((e) => e.type === 'system' && e.subtype === 'init');
      const server = init?.mcp_servers?.find((m) => m.name === 'ostrel');
      s.check(server?.status === 'connected', 'the agent lists the MCP server of the setup as connected', init?.mcp_servers);
      checkMcpCall(s, s.app.requests());
      const toolResult = claudeToolResults(s)[1];
      s.check(toolResult?.content.includes('Done: ostrel_status.'), 'the model got the app\'s result through the setup\'s server', toolResult);
    },
  },
];

// ----- Codex -----

const codexToolOutputs = (s) => s.model.log.at(-1)?.outputs ?? [];

const codex = [
  {
    name: 'Codex: a permission allowed and one denied from the phone',
    agent: 'codex',
    model: [codexShell('touch allowed.txt'), codexShell('touch denied.txt')],
    app: allowThenDeny,
    async run(s) {
      fs.writeFileSync(path.join(s.codexHome, 'config.toml'), codexConfig(s));
      writeJson(path.join(s.codexHome, 'hooks.json'), codexHooks(s, ['PreToolUse', 'PermissionRequest']));
      await s.runAgent(runCodex(s, { prompt: 'Make two files.', extraArgs: ['--dangerously-bypass-hook-trust'] }));
      checkPermissionsObeyed(s, { allowedFile: 'allowed.txt', deniedFile: 'denied.txt', records: s.app.requests() });
      const outputs = codexToolOutputs(s);
      s.check(outputs.some((o) => JSON.stringify(o).includes(denied)), 'the model got the denial', outputs);
    },
  },
  {
    name: 'Codex: a quick permission with the person at the computer and a silent phone',
    agent: 'codex',
    long: true,
    model: [codexShell('touch quick.txt')],
    app: { kinds: { permission: { silent: true } } },
    async run(s) {
      const display = await startDisplay(s.dir);
      try {
        fs.writeFileSync(path.join(s.codexHome, 'config.toml'), codexConfig(s));
        writeJson(path.join(s.codexHome, 'hooks.json'), codexHooks(s, ['PermissionRequest']));
        await s.runAgent(runCodex(s, {
          prompt: 'Make a file.', extraArgs: ['--dangerously-bypass-hook-trust'], env: { DISPLAY: display.name },
        }));
      } finally {
        await display.stop();
      }
      // The hook's own time-out is 120 s and the run's 90 s: only the short wait of a person
      // who is at the computer ends the hook here.
      const hook = s.hookRuns().find((h) => h.input.hook_event_name === 'PermissionRequest');
      s.check(hook?.finished && hook.status === 0 && hook.stdout === '', 'the hook gave up by itself, without a decision', hook);
      s.check(!fs.existsSync(path.join(s.project, 'quick.txt')), 'the command did not run');
      s.check(s.app.requests().some((r) => r.kind === 'permission'), 'the app was asked');
    },
  },
  {
    name: 'Codex: a turn the person interrupts',
    agent: 'codex',
    model: [() => ({ hold: true })],
    async run(s) {
      fs.writeFileSync(path.join(s.codexHome, 'config.toml'), codexConfig(s));
      writeJson(path.join(s.codexHome, 'hooks.json'), codexHooks(s, ['Stop', 'Interrupt']));
      await s.runAgent(runCodex(s, {
        prompt: 'Think long.', extraArgs: ['--dangerously-bypass-hook-trust'],
        onStart: (child) => s.model.held.then(() => child.kill('SIGINT')),
      }));
      const hooks = s.hookRuns().map((h) => h.input.hook_event_name);
      s.check(hooks.includes('Interrupt'), 'the agent ran the Interrupt hook', hooks);
      const [record] = s.app.requests();
      s.check(record?.kind === 'settled' && record.scope === 'agent' && record.state === 'finished' && record.lastMessage === '',
        'the app was told the turn ended, without a last message', record);
    },
  },
  {
    name: 'Codex: the MCP server listed and one tool called',
    agent: 'codex',
    model: [() => ({ search: 'ostrel status' }), mcpTool()],
    async run(s) {
      fs.writeFileSync(path.join(s.codexHome, 'config.toml'), codexConfig(s, {
        extra: `\n[mcp_servers.ostrel]\ncommand = ${JSON.stringify(s.binary)}\nargs = ["--mcp"]\n`
          + `\n[mcp_servers.ostrel.env]\nOSTREL_AGENT_SOCKET = ${JSON.stringify(s.app.socket)}\n`,
      }));
      await s.runAgent(runCodex(s, { prompt: 'Check Ostrel.' }));
      s.check(offered(s.model.toolsOffered()), 'the model was offered the server\'s tools', s.model.toolsOffered());
      checkMcpCall(s, s.app.requests());
      const outputs = codexToolOutputs(s);
      s.check(outputs.some((o) => JSON.stringify(o).includes('Done: ostrel_status.')), 'the model got the app\'s result', outputs);
    },
  },
  {
    name: 'Codex: the files of --setup, with the hooks approved in its own state',
    agent: 'codex',
    defaultSocket: true,
    model: [() => ({ search: 'ostrel status' }), mcpTool(), codexShell('touch through-setup.txt')],
    app: { kinds: { permission: { answer: { decision: 'allow' } } } },
    async run(s) {
      fs.writeFileSync(path.join(s.codexHome, 'config.toml'), codexConfig(s));
      await s.setup('codex');
      const trusted = await codexTrustHooks(s);
      s.check(trusted.length > 0 && trusted.every((h) => h.trustStatus === 'trusted'), 'codex reports every hook of the setup as approved',
        trusted.map((h) => [h.key, h.trustStatus]));
      await s.runAgent(runCodex(s, { prompt: 'Make a file.' }));
      requireAll(s, s.app.requests(), ['state/started', 'settled/working/session', 'state/working', 'permission', 'finished/finished'], 'setup');
      s.check(fs.existsSync(path.join(s.project, 'through-setup.txt')), 'the permission granted through the setup hooks let the command run');
      s.check(offered(s.model.toolsOffered()), 'the model was offered the tools of the setup\'s MCP server', s.model.toolsOffered());
      checkMcpCall(s, s.app.requests());
      const outputs = codexToolOutputs(s);
      s.check(outputs.some((o) => JSON.stringify(o).includes('Done: ostrel_status.')), 'the model got the app\'s result through the setup\'s server', outputs);
    },
  },
];

// ----- Gemini CLI -----

const geminiResponses = (s) => JSON.stringify(s.model.log.at(-1)?.responses ?? []);

const gemini = [
  {
    name: 'Gemini CLI: BeforeTool and AfterTool around a command',
    agent: 'gemini',
    model: [geminiShell('touch ran.txt')],
    async run(s) {
      writeJson(path.join(s.home, '.gemini', 'settings.json'), { ...geminiBaseSettings, hooks: geminiHooks(s, ['BeforeTool', 'AfterTool']) });
      await s.runAgent(runGemini(s, { prompt: 'Make a file.' }));
      const records = s.app.requests();
      const before = records.find((r) => r.kind === 'state');
      s.check(before?.state === 'working' && before.app === 'Gemini' && before.step, 'the app was told which tool started', records);
      s.check(records.some((r) => r.kind === 'settled' && r.scope === 'agent'), 'the app was told the tool ended', records);
      s.check(s.hookRuns().every((h) => h.stdout === '{}' && h.status === 0), 'every hook answered {}', s.hookRuns());
      s.check(fs.existsSync(path.join(s.project, 'ran.txt')), 'the command ran');
    },
  },
  {
    name: 'Gemini CLI: the MCP server listed and one tool called',
    agent: 'gemini',
    model: [mcpTool()],
    async run(s) {
      writeJson(path.join(s.home, '.gemini', 'settings.json'), {
        ...geminiBaseSettings,
        mcpServers: { ostrel: { command: s.binary, args: ['--mcp'], env: { OSTREL_AGENT_SOCKET: s.app.socket }, timeout: 30000, trust: true } },
      });
      await s.runAgent(runGemini(s, { prompt: 'Check Ostrel.' }));
      s.check(offered(s.model.toolsOffered()), 'the model was offered the server\'s tools', s.model.toolsOffered());
      checkMcpCall(s, s.app.requests());
      s.check(geminiResponses(s).includes('Done: ostrel_status.'), 'the model got the app\'s result', geminiResponses(s));
    },
  },
  {
    name: 'Gemini CLI: the files of --setup in a trusted folder',
    agent: 'gemini',
    defaultSocket: true,
    model: [geminiShell('touch through-setup.txt'), mcpTool()],
    async run(s) {
      writeJson(path.join(s.home, '.gemini', 'settings.json'), geminiBaseSettings);
      await s.setup('gemini');
      await s.runAgent(runGemini(s, { prompt: 'Make a file.' }));
      requireAll(s, s.app.requests(), ['state/started', 'settled/working/session', 'state/working', 'settled/agent', 'finished/finished'], 'setup');
      s.check(offered(s.model.toolsOffered()), 'the model was offered the tools of the setup\'s MCP server', s.model.toolsOffered());
      checkMcpCall(s, s.app.requests());
      s.check(geminiResponses(s).includes('Done: ostrel_status.'), 'the model got the app\'s result through the setup\'s server', geminiResponses(s));
    },
  },
];

export const scenarios = [...claude, ...codex, ...gemini];
