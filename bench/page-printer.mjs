// The printer a skilled user would write instead of `quillet batch`, for
// bench/run-batch to compare against: one Chromium, N workers, each keeping
// one page and printing file after file into it (setContent, then pdf).
// It is a yardstick, not part of quillet: puppeteer-core is installed into
// bench/.node by bench/run-batch when it runs, never by the build or tests.
//
//   node bench/page-printer.mjs --workers N --out DIR --list FILE [--browser PATH]
//
// FILE names one HTML file a line; each becomes DIR/<its name>.pdf.
import { createRequire } from "node:module";
import { readFile, writeFile } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), ".node", "package.json"));
const puppeteer = require("puppeteer-core");

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const workers = Number(option("--workers", "1"));
const out = option("--out");
const list = option("--list");
const browserPath = option("--browser", "/usr/bin/chromium");
if (!out || !list || !(workers >= 1)) {
  console.error("usage: page-printer.mjs --workers N --out DIR --list FILE [--browser PATH]");
  process.exit(2);
}

const files = (await readFile(list, "utf8")).split("\n").filter((line) => line !== "");
const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  pipe: true,
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
let next = 0;
let failed = 0;
const worker = async () => {
  const page = await browser.newPage();
  for (;;) {
    const index = next++;
    if (index >= files.length) break;
    try {
      await page.setContent(await readFile(files[index], "utf8"), { waitUntil: "load" });
      const pdf = await page.pdf({ printBackground: true, preferCSSPageSize: true });
      await writeFile(join(out, basename(files[index]) + ".pdf"), pdf);
    } catch (err) {
      failed++;
      console.error(`${files[index]}: ${err.message}`);
    }
  }
  await page.close();
};
await Promise.all(Array.from({ length: workers }, worker));
await browser.close();
console.error(`printed ${files.length - failed} of ${files.length}`);
process.exit(failed === 0 ? 0 : 1);
