// One session of the official MCP client against `scribwell mcp`, spawned
// over stdio. Prints what the client saw as one JSON object.
// Arguments: <sdk folder> <scribwell executable> <recordings root> <home>
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdk, executable, root, home] = process.argv.slice(2);
const load = (file) => import(pathToFileURL(path.join(sdk, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");

const transport = new StdioClientTransport({
  command: executable,
  args: ["mcp", "--out", root],
  env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8", TZ: "UTC" },
  stderr: "pipe",
});
let serverErrors = "";
transport.stderr?.on("data", (chunk) => (serverErrors += chunk));

const client = new Client({ name: "scribwell-tests", version: "1.0.0" });
await client.connect(transport);

const text = (result) => ({ isError: result.isError ?? false, text: result.content.map((c) => c.text).join("") });
const call = async (name, args) => text(await client.callTool({ name, arguments: args }));

const out = {
  serverVersion: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  instructions: client.getInstructions(),
  ping: await client.ping(),
  tools: (await client.listTools()).tools,
  firstPage: await call("list_meetings", {}),
  lastPage: await call("list_meetings", { offset: 100 }),
};
const newest = JSON.parse(out.firstPage.text).meetings[0].id;
out.summary = await call("read_summary", { meeting: newest });
out.transcript = await call("read_transcript", { meeting: newest, limit: 3 });
out.notes = await call("read_notes", { meeting: newest });
out.search = await call("search_meetings", { query: "PRICING item 33.", limit: 5 });
out.missingArgument = await call("read_summary", {});
try {
  await client.callTool({ name: "delete_everything", arguments: {} });
  out.unknownTool = "answered";
} catch (error) {
  out.unknownTool = { code: error.code, message: error.message };
}
await client.close();
out.serverErrors = serverErrors;
process.stdout.write(JSON.stringify(out));
