// A scripted model API on 127.0.0.1 in the wire format of each agent. It answers
// statelessly: the step is the number of model outputs already in the history, so a retry
// repeats a step and a continuation (a tool result, a blocked stop) advances to the next.
//
// A script is a list of steps; each step is a function (request, tools) returning one of
//   { tool: NAME, input: OBJECT }   call that tool
//   { search: QUERY }               (Codex) look for tools the agent holds back
//   { text: TEXT }                  finish the turn with this text
//   { status: CODE, body: OBJECT }  fail the request with this HTTP status
//   { hold: true }                  answer nothing, as a model still thinking; `held`
//                                   resolves at the first such request
// Past the end of the script the model finishes with "done".
import http from 'node:http';

const finish = () => ({ text: 'done' });

// The text of the last user message of a Claude Code request: the prompt, or what a hook
// added to the conversation.
export function lastUserText(messages) {
  for (let i = messages.length - 1; i >= 0; --i) {
    if (messages[i].role !== 'user') continue;
    const content = messages[i].content;
    if (typeof content === 'string') return content;
    const texts = (content ?? [])
      .map((part) => part.text ?? (typeof part.content === 'string' ? part.content : ''))
      .filter(Boolean);
    if (texts.length) return texts.join('\n');
  }
  return '';
}

// ----- Claude Code: POST /v1/messages, server-sent events -----

function claudeEvents(action) {
  const events = [];
  const send = (type, data) => events.push({ type, data: { type, ...data } });
  send('message_start', {
    message: {
      id: 'msg_fake', type: 'message', role: 'assistant', model: 'fake', content: [],
      stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 1 },
    },
  });
  send('ping', {});
  if (action.tool) {
    send('content_block_start', {
      index: 0, content_block: { type: 'tool_use', id: action.id, name: action.tool, input: {} },
    });
    send('content_block_delta', {
      index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(action.input ?? {}) },
    });
  } else {
    send('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
    send('content_block_delta', { index: 0, delta: { type: 'text_delta', text: action.text } });
  }
  send('content_block_stop', { index: 0 });
  send('message_delta', {
    delta: { stop_reason: action.tool ? 'tool_use' : 'end_turn', stop_sequence: null },
    usage: { output_tokens: 1 },
  });
  send('message_stop', {});
  return events;
}

function claudeAnswer(request, body, script, log) {
  if (request.method === 'GET' && request.url.startsWith('/v1/models')) {
    return { json: { data: [], has_more: false, first_id: null, last_id: null } };
  }
  if (request.url.startsWith('/v1/messages/count_tokens')) return { json: { input_tokens: 1 } };
  if (!request.url.startsWith('/v1/messages')) return { status: 404 };
  const messages = body.messages ?? [];
  // Requests without tools are the agent's side calls (titles, summaries): they do not advance.
  const mainLoop = Array.isArray(body.tools) && body.tools.length > 0;
  // The agent joins consecutive model outputs into one assistant message: each tool call
  // in it counts, and a message without one counts once.
  const step = mainLoop
    ? messages.filter((m) => m.role === 'assistant').reduce((sum, m) => {
      const calls = Array.isArray(m.content) ? m.content.filter((c) => c.type === 'tool_use').length : 0;
      return sum + Math.max(1, calls);
    }, 0)
    : -1;
  const names = mainLoop ? body.tools.map((t) => t.name) : [];
  names.forEach((n) => log.tools.add(n));
  let action = mainLoop ? (script[step] ?? finish)(body, names) : { text: 'ok' };
  if (action.hold) return { hold: true };
  if (action.status) return { status: action.status, json: action.body };
  action = { ...action, id: `toolu_fake${step}` };
  log.push({ step, lastUser: lastUserText(messages) });
  if (!body.stream) {
    const content = action.tool
      ? [{ type: 'tool_use', id: action.id, name: action.tool, input: action.input ?? {} }]
      : [{ type: 'text', text: action.text }];
    return {
      json: {
        id: 'msg_fake', type: 'message', role: 'assistant', model: 'fake', content,
        stop_reason: action.tool ? 'tool_use' : 'end_turn', stop_sequence: null,
        usage: { input_tokens: 1, output_tokens: 1 },
      },
    };
  }
  return { sse: claudeEvents(action).map(({ type, data }) => `event: ${type}\ndata: ${JSON.stringify(data)}\n\n`) };
}

// ----- Codex: POST /v1/responses, server-sent events -----

const codexOutputs = new Set(['function_call', 'custom_tool_call', 'tool_search_call']);

// The tools offered upfront, and those a tool search has brought out since. MCP tools come
// as a namespace of functions, named here NAMESPACE.TOOL.
function codexToolNames(tools, input) {
  const names = [];
  const found = input.filter((item) => item.type === 'tool_search_output').flatMap((item) => item.tools ?? []);
  for (const tool of [...(tools ?? []), ...found]) {
    if (tool.type === 'namespace') {
      for (const inner of tool.tools ?? []) if (inner.name) names.push(`${tool.name}.${inner.name}`);
    } else if (tool.name) {
      names.push(tool.name);
    }
  }
  return names;
}

function codexAnswer(request, body, script, log) {
  if (request.method === 'GET' && request.url.startsWith('/v1/models')) return { json: { models: [] } };
  if (!request.url.startsWith('/v1/responses')) return { status: 404 };
  const input = Array.isArray(body.input) ? body.input : [];
  const step = input.filter(
    (item) => codexOutputs.has(item.type) || (item.type === 'message' && item.role === 'assistant'),
  ).length;
  const names = codexToolNames(body.tools, input);
  names.forEach((n) => log.tools.add(n));
  const action = (script[step] ?? finish)(body, names);
  if (action.hold) return { hold: true };
  if (action.status) return { status: action.status, json: action.body };
  const userTexts = input
    .filter((item) => item.type === 'message' && item.role === 'user')
    .flatMap((item) => (item.content ?? []).map((c) => c.text ?? ''));
  log.push({
    step, lastUser: userTexts.at(-1) ?? '',
    outputs: input.filter((i) => i.type === 'function_call_output' || i.type === 'tool_search_output'),
  });
  let item;
  if (action.search) {
    item = {
      type: 'tool_search_call', id: `ts_${step}`, call_id: `call_${step}`, execution: 'client',
      status: 'completed', arguments: { query: action.search },
    };
  } else if (action.tool) {
    const [namespace, name] = action.tool.includes('.') ? action.tool.split('.') : [undefined, action.tool];
    item = {
      type: 'function_call', id: `fc_${step}`, call_id: `call_${step}`, name,
      arguments: JSON.stringify(action.input ?? {}), status: 'completed',
      ...(namespace ? { namespace } : {}),
    };
  } else {
    item = {
      type: 'message', id: `msg_${step}`, role: 'assistant', status: 'completed',
      content: [{ type: 'output_text', text: action.text, annotations: [] }],
    };
  }
  const response = { id: `resp_${step}`, object: 'response', status: 'in_progress', output: [] };
  const usage = {
    input_tokens: 1, input_tokens_details: { cached_tokens: 0 },
    output_tokens: 1, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 2,
  };
  const frames = [
    ['response.created', { response }],
    ['response.output_item.done', { output_index: 0, item }],
    ['response.completed', { response: { ...response, status: 'completed', output: [item], usage } }],
  ];
  return { sse: frames.map(([type, data]) => `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`) };
}

// ----- Gemini CLI: POST /v1beta/models/<model>:streamGenerateContent?alt=sse -----

function geminiAnswer(request, body, script, log) {
  if (request.method === 'GET') return { json: { models: [] } };
  if (request.url.includes(':countTokens')) return { json: { totalTokens: 1 } };
  const generate = request.url.includes(':streamGenerateContent') || request.url.includes(':generateContent');
  if (!generate) return { status: 404 };
  const config = body.generationConfig ?? {};
  const usageMetadata = { promptTokenCount: 1, candidatesTokenCount: 1, totalTokenCount: 2 };
  let parts;
  if (config.responseMimeType === 'application/json' || config.responseSchema || config.responseJsonSchema) {
    // A side call asking for JSON (who speaks next, a summary): answered, not a step.
    parts = [{ text: JSON.stringify({ next_speaker: 'user', reasoning: 'The turn is complete.' }) }];
  } else {
    const contents = body.contents ?? [];
    const step = contents.filter((c) => c.role === 'model').length;
    const names = (body.tools ?? []).flatMap((t) => (t.functionDeclarations ?? []).map((f) => f.name));
    names.forEach((n) => log.tools.add(n));
    const action = (script[step] ?? finish)(body, names);
    if (action.hold) return { hold: true };
    if (action.status) return { status: action.status, json: action.body };
    log.push({ step, responses: contents.flatMap((c) => c.parts ?? []).filter((p) => p.functionResponse) });
    parts = action.tool ? [{ functionCall: { name: action.tool, args: action.input ?? {} } }] : [{ text: action.text }];
  }
  const chunk = { candidates: [{ content: { role: 'model', parts }, finishReason: 'STOP', index: 0 }], usageMetadata };
  if (request.url.includes(':streamGenerateContent')) return { sse: [`data: ${JSON.stringify(chunk)}\n\n`] };
  return { json: chunk };
}

const formats = { claude: claudeAnswer, codex: codexAnswer, gemini: geminiAnswer };

// Starts the model for one agent. `log` gets one entry per main-loop answer; `requests`
// every request's method, path and body, for the failure report; `toolsOffered` the names
// of every tool the agent offered the model.
export async function startModel(agent, script) {
  const log = [];
  log.tools = new Set();
  const requests = [];
  let markHeld;
  const held = new Promise((resolve) => { markHeld = resolve; });
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => {
      let body = {};
      try {
        body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
      } catch {
        body = {};
      }
      requests.push({ method: request.method, url: request.url, body });
      let answer;
      try {
        answer = formats[agent](request, body, script, log);
      } catch (error) {
        answer = { status: 500, json: { error: { message: String(error) } } };
      }
      if (answer.hold) {
        markHeld();
        return;
      }
      if (answer.sse) {
        response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        for (const frame of answer.sse) response.write(frame);
        response.end();
        return;
      }
      const status = answer.status ?? 200;
      const json = answer.json ?? { type: 'error', error: { type: 'not_found_error', message: 'not served' } };
      response.writeHead(status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(json));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    log,
    requests,
    toolsOffered: () => [...log.tools],
    held,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
