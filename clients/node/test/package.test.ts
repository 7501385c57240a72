// The package as a host installs it: packed with npm pack, installed with npm install into a
// fresh project, then loaded with require() and import from CommonJS and ES modules, type-checked
// by a strict TypeScript project of each kind, and its files (maps, documents, links) checked.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { before, describe, it } from "node:test";

import { helperEnv, helperPath, packageRoot, privateFolder } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

const project = join(folder.path, "host");
const installed = join(project, "node_modules", "vennick-helper-client");

function run(file: string, args: string[], cwd: string, env: NodeJS.ProcessEnv = process.env): Promise<string> {
  return new Promise((done, fail) => {
    execFile(file, args, { cwd, env, timeout: 120_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error) fail(new Error(`${file} ${args.join(" ")}: ${error.message}\n${stdout}\n${stderr}`));
      else done(stdout);
    });
  });
}

before(async () => {
  // Packed from the build the test command has just made, without building again.
  const packed = await run("npm", ["pack", "--ignore-scripts", "--json", "--pack-destination", folder.path], packageRoot);
  const [{ filename }] = JSON.parse(packed) as Array<{ filename: string }>;
  const { mkdirSync } = await import("node:fs");
  mkdirSync(project);
  writeFileSync(join(project, "package.json"), JSON.stringify({ name: "host", version: "1.0.0", private: true }));
  await run("npm", ["install", "--offline", "--no-audit", "--no-fund", join(folder.path, filename!)], project);
});

// Starts the simulated helper, reads its first status and closes it, printing one JSON line.
const startAndClose = (load: string): string => `${load}
  const helper = await Helper.start({ executable: ${JSON.stringify(helperPath)}, env: ${JSON.stringify(helperEnv())} });
  const status = helper.status;
  console.log(JSON.stringify({ status, code: await helper.close() }));`;

const ran = { status: { type: "status", hook: true, trusted: true }, code: 0 };

describe("loading the installed package", () => {
  const cases: Array<[string, string, string, unknown]> = [
    [
      "require() from CommonJS",
      "host.cjs",
      `(async () => {${startAndClose('const { Helper } = require("vennick-helper-client");')}
})();`,
      ran,
    ],
    ["import from an ES module", "host.mjs", startAndClose('import { Helper } from "vennick-helper-client";'), ran],
    [
      "import() from CommonJS",
      "dynamic.cjs",
      `(async () => {${startAndClose('const { Helper } = await import("vennick-helper-client");')}
})();`,
      ran,
    ],
    [
      "require() of package.json",
      "version.cjs",
      `const { name, version } = require("vennick-helper-client/package.json");
console.log(JSON.stringify({ name, version }));`,
      { name: "vennick-helper-client", version: JSON.parse(readFileSync(join(packageRoot, "package.json"), "utf8")).version },
    ],
    [
      "a HelperError of one build is an instance for the other",
      "both.cjs",
      `const cjs = require("vennick-helper-client");
import("vennick-helper-client").then((esm) => {
  const fromCjs = new cjs.HelperError("ERR_HELPER_ENDED", "x");
  const fromEsm = new esm.HelperError("ERR_HELPER_ENDED", "x");
  console.log(JSON.stringify({
    two: cjs.HelperError !== esm.HelperError,
    cjsInEsm: fromCjs instanceof esm.HelperError,
    esmInCjs: fromEsm instanceof cjs.HelperError,
    other: new Error("x") instanceof cjs.HelperError,
  }));
});`,
      { two: true, cjsInEsm: true, esmInCjs: true, other: false },
    ],
  ];
  for (const [name, file, text, expected] of cases) {
    it(name, async () => {
      writeFileSync(join(project, file), text);
      const out = await run(process.execPath, [file], project);
      assert.deepEqual(JSON.parse(out.trim()), expected);
    });
  }
});

describe("types of the installed package", () => {
  it("check in strict NodeNext projects of both kinds, and are not any", async () => {
    writeFileSync(
      join(project, "tsconfig.json"),
      JSON.stringify({
        compilerOptions: {
          target: "ES2022",
          module: "NodeNext",
          moduleResolution: "NodeNext",
          strict: true,
          noEmit: true,
          types: ["node"],
          typeRoots: [join(packageRoot, "node_modules", "@types")],
        },
        files: ["types-esm.mts", "types-cjs.cts"],
      }),
    );
    const body = `
export async function use(executable: string): Promise<number | null> {
  await using helper = await Helper.start({ executable, restart: { retries: 2 } });
  helper.on("trigger", (report) => console.log(report.path, report.item[2], report.shotRect[3]));
  helper.on("crash", (info) => console.log(info.restart?.delayMs ?? "gives up"));
  const miss: { reason: string } = await helper.next("miss", { timeoutMs: 1000 });
  console.log(miss.reason);
  // @ts-expect-error: no such event
  helper.on("tirgger", () => {});
  // @ts-expect-error: a path is a string
  await helper.clip(42);
  try {
    await helper.setTrigger({ modifiers: 8 });
  } catch (error) {
    if (error instanceof HelperError) console.log(error.code === "ERR_HELPER_ENDED");
  }
  return helper.close({ timeoutMs: 100 });
}
export const found: string = helperPath({ development: "/opt/vennick-helper" });
`;
    writeFileSync(join(project, "types-esm.mts"), `import { Helper, HelperError, helperPath } from "vennick-helper-client";\n${body}`);
    writeFileSync(join(project, "types-cjs.cts"), `import { Helper, HelperError, helperPath } from "vennick-helper-client";\n${body}`);
    await run(process.execPath, [join(packageRoot, "node_modules", "typescript", "bin", "tsc"), "-p", "tsconfig.json"], project);
  });
});

describe("files of the installed package", () => {
  function files(root: string): string[] {
    return readdirSync(root, { recursive: true, withFileTypes: false } as never)
      .map((entry) => String(entry))
      .filter((entry) => !entry.startsWith("node_modules"));
  }

  it("hold the protocol as the project documents it", () => {
    assert.equal(
      readFileSync(join(installed, "docs", "protocol.md"), "utf8"),
      readFileSync(join(packageRoot, "..", "..", "docs", "protocol.md"), "utf8"),
    );
  });

  it("have relative links in their documents that lead to files of the package", () => {
    const documents = files(installed).filter((file) => file.endsWith(".md"));
    assert.ok(documents.includes("README.md") && documents.includes(join("docs", "protocol.md")));
    for (const document of documents) {
      const text = readFileSync(join(installed, document), "utf8");
      for (const [, target] of text.matchAll(/\]\(([^)#\s]+)(?:#[^)]*)?\)/g)) {
        if (/^[a-z]+:/.test(target!)) continue;
        const path = resolve(dirname(join(installed, document)), target!);
        assert.ok(path.startsWith(installed + "/") && existsSync(path), `${document}: ${target} is not in the package`);
      }
    }
  });

  it("have source and declaration maps whose sources are in the package", () => {
    const maps = files(installed).filter((file) => file.endsWith(".map"));
    for (const build of ["esm", "cjs"]) {
      for (const kind of [".js.map", ".d.ts.map"]) {
        assert.ok(maps.includes(join("dist", build, `index${kind}`)), `no dist/${build}/index${kind}`);
      }
    }
    for (const map of maps) {
      const { sources } = JSON.parse(readFileSync(join(installed, map), "utf8")) as { sources: string[] };
      for (const source of sources) {
        const path = resolve(dirname(join(installed, map)), source);
        assert.ok(existsSync(path), `${map}: ${source} is not in the package`);
        assert.equal(relative(installed, path).split("/")[0], "src");
      }
    }
  });

  it("export ./package.json, and lead require and import to builds of their own kind", () => {
    const manifest = JSON.parse(readFileSync(join(installed, "package.json"), "utf8")) as {
      exports: Record<string, unknown>;
    };
    assert.equal(manifest.exports["./package.json"], "./package.json");
    assert.match(readFileSync(join(installed, "dist", "cjs", "index.js"), "utf8"), /exports\.Helper|require\("\.\/helper\.js"\)/);
    assert.match(readFileSync(join(installed, "dist", "esm", "index.js"), "utf8"), /^export \{ Helper \} from "\.\/helper\.js";$/m);
  });
});
