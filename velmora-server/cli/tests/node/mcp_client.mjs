// The MCP SDK's client spawns `velmora-server --dir DIR mcp` and drives it as an agent would:
// the handshake, the tool list (each input schema compiled by ajv), then the calls of a JSON
// file, in order. Prints one JSON line per step for the C++ test to check. A call may name a
// "phase": it is then repeated until the result's phase is that one. An argument "$name:N"
// stands for the "name" in the result of call N (a backup's file name, known only then).
// Usage: node mcp_client.mjs SERVER_PROGRAM DIR CALLS_JSON
import { readFileSync } from "node:fs";
import Ajv from "ajv";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, dir, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, "utf8"));
const say = (step, value) => console.log(JSON.stringify({ step, value }));

const transport = new StdioClientTransport({
  command: program, args: ["--dir", dir, "mcp"], stderr: "inherit" });
const client = new Client({ name: "velmora-server-test-agent", version: "1.0.0" });
await client.connect(transport);
say("server", { info: client.getServerVersion(), capabilities: client.getServerCapabilities(),
                instructions: client.getInstructions() });

const { tools } = await client.listTools();
const ajv = new Ajv({ strict: true });
const schemaFaults = [];
for (const tool of tools) {
  try {
    ajv.compile(tool.inputSchema);
  } catch (error) {
    schemaFaults.push(`${tool.name}: ${error.message}`);
  }
}
say("tools", { tools, schemaFaults });

const results = [];
const filled = (args) => Object.fromEntries(Object.entries(args ?? {}).map(([key, value]) => {
  const earlier = typeof value === "string" && value.match(/^\$name:(\d+)$/);
  return [key, earlier ? results[Number(earlier[1])].result.name : value];
}));
async function call_once(call) {
  try {
    const result = await client.callTool({ name: call.name, arguments: filled(call.arguments) },
                                         undefined, { timeout: 120000 });
    return { isError: result.isError, content: result.content,
             result: JSON.parse(result.content[0].text) };
  } catch (error) {
    return { rpcError: { code: error.code, message: error.message } };
  }
}
for (const [index, call] of calls.entries()) {
  let value = await call_once(call);
  for (let tries = 0; call.phase && value.result?.phase !== call.phase && tries < 100000; ++tries)
    value = await call_once(call);
  results.push(value);
  say(`${index} ${call.name}`, value);
}
await client.ping();
say("ping", true);
await client.close();
