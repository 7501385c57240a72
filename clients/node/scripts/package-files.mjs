// Completes the build: marks dist/cjs as CommonJS (its .js and .d.ts files are then read as
// such), and copies the project's protocol and macOS guides into docs/, where the README links
// them, so that the package holds them.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
mkdirSync(join(root, "dist", "cjs"), { recursive: true });
writeFileSync(join(root, "dist", "cjs", "package.json"), JSON.stringify({ type: "commonjs" }, null, 2) + "\n");
mkdirSync(join(root, "docs"), { recursive: true });
for (const name of ["protocol.md", "macos.md"]) {
  copyFileSync(join(root, "..", "..", "docs", name), join(root, "docs", name));
}
