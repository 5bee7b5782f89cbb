// Checks every answer line of an MCP server, read from standard input, against the
// protocol's JSON schema (the path given as the first argument): the JSON-RPC shape, and
// for results the shape their content has (initialize, tools/list, tools/call).
// The protocol forbids null ids, but a server echoes the id it was sent, so a null id is
// checked as if it were a valid one. Exits 1 with a report when any line fails.
import { readFileSync } from "node:fs";
import Ajv from "ajv";
import addFormats from "ajv-formats";

const schema = JSON.parse(readFileSync(process.argv[2], "utf8"));
const ajv = new Ajv({ strict: false, allErrors: true });
addFormats(ajv);
ajv.addSchema(schema, "mcp");
const check = (name) => ajv.getSchema(`mcp#/definitions/${name}`);

function resultShape(result) {
  if ("protocolVersion" in result) return "InitializeResult";
  if ("tools" in result) return "ListToolsResult";
  if ("content" in result) return "CallToolResult";
  return "Result";
}

const input = readFileSync(0, "utf8");
const problems = [];
if (input.length > 0 && !input.endsWith("\n")) problems.push("the last answer has no line feed");
input.split("\n").filter((line) => line.length > 0).forEach((line, index) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch (error) {
    problems.push(`line ${index + 1}: not JSON: ${error.message}`);
    return;
  }
  if (message.id === null) message.id = 0;
  const shapes = ["error" in message ? "JSONRPCError" : "JSONRPCResponse"];
  if ("result" in message && message.result && typeof message.result === "object")
    shapes.push(resultShape(message.result));
  shapes.forEach((shape, i) => {
    const validate = check(shape);
    const value = i === 0 ? message : message.result;
    if (!validate(value))
      problems.push(`line ${index + 1} as ${shape}: ${ajv.errorsText(validate.errors)}: ${line.slice(0, 300)}`);
  });
});
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
