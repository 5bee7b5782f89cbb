// A real MCP client against the built server: the official TypeScript SDK starts
// `ostrel-agent --mcp` as an agent does (reduced environment), initializes, pings, lists
// the tools, calls a drive tool and an ostrel_ tool through the stand-in app, gets the
// fallback result with the app absent, and closes.
// Usage: node client.test.mjs <ostrel-agent> <stand-in app>
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [agentPath, appPath] = process.argv.slice(2);
const folder = mkdtempSync(join(tmpdir(), "ostrel-mcp-sdk-"));
const socket = join(folder, "agent.sock");
const recordPath = join(folder, "record.jsonl");
const heartbeat = join(folder, "heartbeat");

// Extra members everywhere: the server must pass the app's reply through unchanged.
const screenshotReply = {
  content: [
    { type: "text", text: "Safari, front window /Applications/Safari.app", note: { kept: true } },
    { type: "image", data: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", mimeType: "image/png", width: 1, extra: [1, 2.5, null] },
  ],
  isError: false,
  windowId: 42,
};
const statusReply = { content: [{ type: "text", text: "Ready." }] };
writeFileSync(join(folder, "script.json"), JSON.stringify({
  tools: { screenshot: { answer: screenshotReply }, ostrel_status: { answer: statusReply } },
}));

function readRecord() {
  if (!existsSync(recordPath)) return [];
  return readFileSync(recordPath, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

async function connect(socketPath, rawMessages) {
  const transport = new StdioClientTransport({
    command: agentPath,
    args: ["--mcp"],
    env: { OSTREL_AGENT_SOCKET: socketPath, CLAUDE_CODE_HOST_SESSION_ID: "chat-sdk" },
    stderr: "pipe",
  });
  const client = new Client({ name: "sdk-test-client", version: "1.0.0" });
  await client.connect(transport);
  // Every message as it arrived, before the SDK's result schemas pick their members.
  const deliver = transport.onmessage;
  transport.onmessage = (message) => {
    rawMessages.push(message);
    deliver(message);
  };
  return { client, transport };
}

const app = spawn(appPath, ["--socket", socket, "--record", recordPath, "--heartbeat", heartbeat,
                            "--quit-marker", join(folder, "quit"), "--script", join(folder, "script.json")],
                  { stdio: "ignore" });
let failed = false;
try {
  for (let i = 0; i < 500 && !existsSync(heartbeat); ++i) await sleep(10);
  assert.ok(existsSync(heartbeat), "the stand-in app did not start");

  const raw = [];
  const { client, transport } = await connect(socket, raw);
  assert.deepEqual(client.getServerVersion(), { name: "ostrel", title: "Ostrel", version: "1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Ostrel lets you use apps on the person's Mac/);

  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.equal(tools.length, 30);
  assert.equal(tools[0].name, "open_app");
  assert.equal(tools[7].name, "ostrel_status");
  assert.equal(tools[29].name, "ostrel_remote_menu_press");
  assert.deepEqual(tools.find((t) => t.name === "click").inputSchema.required, ["x", "y"]);
  assert.equal(tools.find((t) => t.name === "ostrel_pause").annotations.title, "Pause");

  const shot = await client.callTool({ name: "screenshot", arguments: {} });
  assert.equal(shot.content[0].type, "text");
  assert.equal(shot.content[1].type, "image");
  assert.equal(shot.content[1].data, screenshotReply.content[1].data);
  const shotOnWire = raw.find((m) => m.result && m.result.windowId === 42);
  assert.ok(shotOnWire, "the screenshot answer");
  assert.deepEqual(shotOnWire.result, screenshotReply);

  const status = await client.callTool({ name: "ostrel_status" });
  assert.deepEqual(status.content, statusReply.content);

  await client.close();
  await transport.close();
  let requests = readRecord();
  for (let i = 0; i < 500 && !requests.some((r) => r.tool === "__end"); ++i) {
    await sleep(10);
    requests = readRecord();
  }
  assert.equal(requests.length, 3, JSON.stringify(requests));
  assert.deepEqual([requests[0].kind, requests[0].tool, requests[0].app, requests[0].chat],
                   ["drive", "screenshot", "sdk-test-client", "chat-sdk"]);
  assert.deepEqual([requests[1].kind, requests[1].tool, requests[1].args], ["app", "ostrel_status", {}]);
  assert.deepEqual(requests[2], { kind: "drive", connection: requests[0].connection, app: "sdk-test-client",
                                  tool: "__end", args: {} });

  // With the app absent, a call still gets a result: the fallback.
  const second = await connect(join(folder, "absent.sock"), []);
  const fallback = await second.client.callTool({ name: "ostrel_status" });
  assert.deepEqual(fallback, {
    content: [{ type: "text", text: "Ostrel isn't running on this Mac, so its tools can't be used right now." }],
    isError: true,
  });
  await second.client.close();
  console.log("MCP SDK client: all checks passed");
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  app.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
