// The MCP SDK's own client spawns the test server and drives it; each step prints one JSON
// line for the C++ test to check. Usage: node mcp_client.mjs SERVER_PROGRAM
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({ command: process.argv[2], args: [], stderr: "inherit" });
const client = new Client({ name: "velmora-mcp-peer", version: "1.0.0" });
await client.connect(transport);
const say = (step, value) => console.log(JSON.stringify({ step, value }));

say("server", { info: client.getServerVersion(), capabilities: client.getServerCapabilities(),
                instructions: client.getInstructions() });
say("tools", await client.listTools());
say("echo", await client.callTool({ name: "echo", arguments: { text: "héllo" } }));
say("add", await client.callTool({ name: "add", arguments: { a: 2, b: 40 } }));
say("add refused", await client.callTool({ name: "add", arguments: { a: "2" } }));
try {
  await client.callTool({ name: "nope", arguments: {} });
  say("unknown", null);
} catch (error) {
  say("unknown", { code: error.code, message: error.message });
}
await client.ping();
say("ping", true);
await client.close();
