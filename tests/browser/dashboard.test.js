// The dashboard of kestrova-service in a real browser (the system's chromium, driven by
// playwright-core): sign in, add an app, paste its key into a test bundle, freeze its version
// with a screen, and `kestrova app` and the Qt example show that restriction; the preview is
// `kestrova preview`'s picture pixel for pixel; a second account neither sees nor changes the
// first one's app; a request without the CSRF token changes nothing; phone and desktop windows,
// labels and the keyboard. Screenshots of the main pages go to $KESTROVA_SCREENSHOTS when it is
// set.
//
// node dashboard.test.js   with KESTROVA_SERVICE_PATH, KESTROVA_TOOL_PATH, KESTROVA_SOURCE_DIR
// (and KESTROVA_QT_BUNDLE_HOST_PATH, KESTROVA_QT_RCC_PATH for the Qt example)

"use strict";

const assert = require("assert/strict");
const { spawn, spawnSync, execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const service = required("KESTROVA_SERVICE_PATH");
const tool = required("KESTROVA_TOOL_PATH");
const source = required("KESTROVA_SOURCE_DIR");
const shots = process.env.KESTROVA_SCREENSHOTS || "";

const ALICE = "alice", ALICE_PASSWORD = "alice's long passphrase";
const BOB = "bob", BOB_PASSWORD = "bob's own long passphrase";
const BUNDLE = "com.example.kestrova.demo";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

function step(text) {
  console.log(`-- ${text}`);
}

// The browser on PATH: Debian's is "chromium".
function findChromium() {
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (_) {}
    }
  }
  throw new Error("no chromium on PATH (scripts/setup.sh installs it)");
}

function cli(database, args, options = {}) {
  const r = spawnSync(service, ["--database", database, ...args], { encoding: "utf8", ...options });
  if (r.status !== 0) throw new Error(`kestrova-service ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

function rules(database) {
  return cli(database, ["rule", "list", BUNDLE]).split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

// `kestrova-service serve` on a free loopback port; resolves to its origin.
function serve(database) {
  const child = spawn(service, ["--database", database, "serve", "--listen", "127.0.0.1:0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("kestrova-service did not start")), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve({ child, origin: out.slice(0, nl).replace(/\/api\/$/, "") });
      }
    });
    child.on("exit", (code) => reject(new Error(`kestrova-service ended (${code})`)));
  });
}

// A copy of the example app with another version and the Info.plist lines the dashboard gave.
function bundle(root, name, version, pasted) {
  const dir = path.join(root, name);
  fs.cpSync(path.join(source, "examples", "DemoApp"), dir, { recursive: true });
  const plist = path.join(dir, "Info.plist");
  let text = fs.readFileSync(plist, "utf8");
  text = text.replace(/<key>KestrovaKey<\/key>\s*<string>[^<]*<\/string>/, pasted);
  text = text.replace(
    /(<key>CFBundleShortVersionString<\/key>\s*<string>)[^<]*/,
    `$1${version}`,
  );
  fs.writeFileSync(plist, text);
  return dir;
}

// The Qt example application (kestrova-qt-bundle-host: its code, with the bundle given when it
// runs) on Qt's offscreen platform against the service; its report of the restriction it
// shows, or null when the Qt target was not built.
function launchQt(bundleDir, stateDir, origin) {
  const host = process.env.KESTROVA_QT_BUNDLE_HOST_PATH, rcc = process.env.KESTROVA_QT_RCC_PATH;
  if (!host || !rcc) return null;
  // The bundle as the application's resources: Info.plist and the files beside it, at ":/".
  const files = fs.readdirSync(bundleDir, { recursive: true })
    .filter((f) => fs.statSync(path.join(bundleDir, f)).isFile());
  const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
  const qrc = `${stateDir}.qrc`, resources = `${stateDir}.rcc`, report = `${stateDir}.report.json`;
  fs.writeFileSync(qrc, `<RCC><qresource prefix="/">${files.map((f) =>
    `<file alias="${escape(f)}">${escape(path.join(bundleDir, f))}</file>`).join("")}</qresource></RCC>`);
  execFileSync(rcc, ["--binary", "-o", resources, qrc], { stdio: ["ignore", "ignore", "inherit"] });
  const r = spawnSync(host, ["--bundle", resources, "--report", report], {
    encoding: "utf8",
    env: { ...process.env, KESTROVA_SERVICE_URL: `${origin}/api/`, XDG_STATE_HOME: stateDir,
      QT_QPA_PLATFORM: "offscreen" },
    timeout: 40000,
  });
  assert.equal(r.status, 0, `the Qt example showed no restriction: ${r.stderr}` +
    (fs.existsSync(report) ? fs.readFileSync(report, "utf8") : ""));
  return JSON.parse(fs.readFileSync(report, "utf8"));
}

// `kestrova app` against the service; its report.
function launch(bundleDir, stateDir, origin, extra = []) {
  const report = `${stateDir}.report.json`;
  const r = spawnSync(
    tool,
    ["app", "--bundle", bundleDir, "--state", stateDir, "--report", report, "--log-level", "none", ...extra],
    { encoding: "utf8", env: { ...process.env, KESTROVA_SERVICE_URL: `${origin}/api/` }, timeout: 60000 },
  );
  assert.equal(r.status, 0, `kestrova app failed: ${r.stderr}`);
  return JSON.parse(fs.readFileSync(report, "utf8"));
}

// The whole page ("full"), what the window shows from the top ("top": the editor, whose
// preview stays in view beside the form), or where it is scrolled to ("here").
async function screenshot(page, name, how = "full") {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  if (how === "top") await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(shots, `dashboard-${name}.png`), fullPage: how === "full" });
}

// Every control has a label (its own element, or an aria-label) and nothing is wider than the
// window.
async function checkPage(page, what) {
  const unlabelled = await page.evaluate(() =>
    Array.from(document.querySelectorAll("input, select, textarea, button"))
      .filter((el) => el.type !== "hidden" && !el.hidden)
      .filter((el) => {
        const label = (el.labels && el.labels.length > 0) || el.getAttribute("aria-label");
        const text = el.tagName === "BUTTON" && el.textContent.trim();
        return !label && !text;
      })
      .map((el) => el.outerHTML.slice(0, 120)),
  );
  assert.deepEqual(unlabelled, [], `${what}: controls without a label`);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `${what}: ${overflow} px wider than the window`);
}

async function signIn(page, origin, name, password) {
  await page.goto(`${origin}/`);
  await page.getByLabel("Account name", { exact: true }).fill(name);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL(`${origin}/apps`);
}

// The next answer of the live preview after f().
async function previewAfter(page, f) {
  await page.evaluate(() => {
    window.__previews = 0;
    document.getElementById("rule-form")
      .addEventListener("kestrova:preview", () => window.__previews++, { once: true });
  });
  await f();
  await page.waitForFunction(() => window.__previews > 0, null, { timeout: 20000 });
}

// Whether two images (URLs the page can load) have the same size and the same pixels, as the
// browser decodes them.
function samePixels(page, a, b) {
  return page.evaluate(async ([a, b]) => {
    const load = (src) => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = reject;
      img.src = src;
    });
    const [x, y] = await Promise.all([load(a), load(b)]);
    const pixels = (img) => {
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    if (x.naturalWidth !== y.naturalWidth || x.naturalHeight !== y.naturalHeight)
      return { same: false, why: `${x.naturalWidth}x${x.naturalHeight} vs ${y.naturalWidth}x${y.naturalHeight}` };
    const p = pixels(x), q = pixels(y);
    let differ = 0;
    for (let i = 0; i < p.length; i++) if (p[i] !== q[i]) differ++;
    return { same: differ === 0, why: `${differ} channel values differ`, width: x.naturalWidth };
  }, [a, b]);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-browser-"));
  const database = path.join(root, "service.db");
  fs.writeFileSync(path.join(root, "alice"), ALICE_PASSWORD + "\n");
  cli(database, ["admin", "create", ALICE, "--password-file", path.join(root, "alice")]);
  const { child, origin } = await serve(database);

  // Another site, which would like the dashboard to do something (a form it posts by itself).
  const attacker = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><form id="f" method="post" action="${origin}${req.url}">` +
      `<input name="confirm" value="${BUNDLE}"><input name="versions" value="*"></form>` +
      `<script>document.getElementById("f").submit()</script>`);
  });
  await new Promise((r) => attacker.listen(0, "127.0.0.1", r));
  const attackerOrigin = `http://localhost:${attacker.address().port}`;

  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  // Each launch has a fresh --user-data-dir of its own in a temporary folder; the XDG folders
  // keep what chromium writes beside it (crash reports, caches) out of the user's HOME.
  const browserEnv = {
    ...process.env,
    XDG_CONFIG_HOME: path.join(root, "xdg-config"),
    XDG_CACHE_HOME: path.join(root, "xdg-cache"),
  };
  const browser = await chromium.launch({
    executablePath: findChromium(), args, headless: true, env: browserEnv,
  });
  const problems = [];
  try {
    const desk = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await desk.newPage();
    page.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
    page.on("dialog", (d) => { problems.push(`a dialog opened: ${d.message()}`); d.dismiss(); });

    step("sign in");
    await page.goto(`${origin}/`);
    await page.waitForURL(`${origin}/sign-in`);
    await checkPage(page, "sign-in");
    await screenshot(page, "sign-in");
    await signIn(page, origin, ALICE, ALICE_PASSWORD);

    step("add an app; its key is shown once with the Info.plist lines");
    await page.getByLabel("Bundle identifier", { exact: true }).fill(BUNDLE);
    await page.getByLabel("Name", { exact: true }).fill("Kestrova Demo");
    await page.getByRole("button", { name: "Add the app" }).click();
    const key = (await page.locator("#developer-key").textContent()).trim();
    assert.match(key, /^kst_[0-9a-f]{64}$/);
    const lines = await page.locator("#plist-lines").textContent();
    assert.ok(lines.includes(`<string>${key}</string>`));
    await checkPage(page, "key");
    await screenshot(page, "key");
    assert.ok(!(await page.goto(`${origin}/apps/${BUNDLE}`).then((r) => r.text())).includes(key),
      "the key is shown again");

    step("paste the key into a test bundle; it checks in and is not frozen");
    const pasted = lines.split("\n").join("\n\t");  // as a developer pastes them
    const apps = {
      "2.3.0": bundle(root, "App-2.3.0", "2.3.0", pasted),
      "2.2.1": bundle(root, "App-2.2.1", "2.2.1", pasted),
      "2.4.0": bundle(root, "App-2.4.0", "2.4.0", pasted),
    };
    let report = launch(apps["2.3.0"], path.join(root, "device-1"), origin);
    assert.equal(report.isRestrictionDisplayed, false);
    launch(apps["2.3.0"], path.join(root, "device-2"), origin);
    launch(apps["2.2.1"], path.join(root, "device-3"), origin);
    launch(apps["2.4.0"], path.join(root, "device-4"), origin);

    step("freeze 2.3 with a screen in the editor; the preview follows the form");
    await page.goto(`${origin}/apps/${BUNDLE}/rules/new`);
    await page.getByLabel("Versions", { exact: true }).fill("< 2.4.0");
    await previewAfter(page, () => page.getByLabel("Title text", { exact: true }).fill("Version 2.3 is retired"));
    let src = await page.locator("#preview-image").getAttribute("src");
    assert.match(src, /^data:image\/png;base64,/);
    // A colour that is not one is shown beside its field at once, and blocks the save.
    await previewAfter(page, () => page.getByLabel("Title colour", { exact: true }).fill("#FFF"));
    const problem = page.locator('ul[data-problems-for="ui.title.color"] li.problem');
    assert.match(await problem.textContent(), /Not saved as is/);
    await page.evaluate(() => document.querySelector('fieldset[data-path="ui.title"]').scrollIntoView());
    await screenshot(page, "editor-check", "here");
    await page.getByLabel("Title colour picker", { exact: true }).fill("#ffd166");
    assert.equal(await page.getByLabel("Title colour", { exact: true }).inputValue(), "#FFD166");
    await previewAfter(page, () => page.getByLabel("Message text", { exact: true }).fill("Please install 2.4 from the store."));
    assert.equal(await problem.count(), 0);
    await page.getByLabel("Show the cancel button", { exact: true }).check();
    await previewAfter(page, () => page.getByLabel("Cancel button caption", { exact: true }).fill("Later"));
    assert.notEqual(await page.locator("#preview-image").getAttribute("src"), src);
    await checkPage(page, "editor");
    await screenshot(page, "editor", "top");
    await page.getByRole("button", { name: "Add the rule" }).click();
    await page.waitForURL(/\/rules#rule-\d+$/);
    const saved = rules(database);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].versions, "< 2.4.0");
    assert.equal(saved[0].configuration.ui.title.color, "#FFD166");

    step("kestrova app shows that restriction");
    report = launch(apps["2.3.0"], path.join(root, "device-1"), origin,
      ["--screenshot", path.join(root, "device.png")]);
    assert.equal(report.isRestrictionDisplayed, true);
    assert.equal(report.screen.title.text, "Version 2.3 is retired");
    assert.equal(report.screen.message.text, "Please install 2.4 from the store.");
    assert.equal(report.screen.cancelButton.title, "Later");
    assert.equal(report.screen.cancelButton.hidden, false);
    assert.equal(launch(apps["2.4.0"], path.join(root, "device-4"), origin).isRestrictionDisplayed, false);

    step("the Qt example shows it over its window");
    const qt = launchQt(apps["2.3.0"], path.join(root, "qt-device"), origin);
    if (!qt) {
      console.log("   skipped: the Qt target was not built (KESTROVA_QT=OFF)");
    } else {
      assert.equal(qt.restriction, "screen");
      assert.deepEqual(qt.cover, [0, 0, ...qt.window], "the screen does not cover the window");
      assert.equal(qt.views.titleLabel.text, "Version 2.3 is retired");
      assert.equal(qt.views.titleLabel.ink, saved[0].configuration.ui.title.color);
      assert.equal(qt.views.messageLabel.text, "Please install 2.4 from the store.");
      assert.equal(qt.views.cancelButton.text, "Later");
      assert.equal(qt.background, saved[0].configuration.ui.background.color.toUpperCase());
    }

    step("the preview of the saved rule is `kestrova preview` of its configuration, pixel for pixel");
    const ruleId = saved[0].id;
    await page.goto(`${origin}/apps/${BUNDLE}/rules/${ruleId}`);
    src = await page.locator("#preview-image").getAttribute("src");
    fs.writeFileSync(path.join(root, "saved.json"), JSON.stringify(saved[0].configuration));
    execFileSync(tool, ["preview", path.join(root, "saved.json"), "--out", path.join(root, "expected.png")],
      { stdio: "ignore" });
    const expected = "data:image/png;base64," + fs.readFileSync(path.join(root, "expected.png")).toString("base64");
    const compared = await samePixels(page, src, expected);
    assert.ok(compared.same, `the preview differs from kestrova preview: ${compared.why}`);
    assert.equal(compared.width, 780);

    step("rules: reorder with the keyboard");
    await page.goto(`${origin}/apps/${BUNDLE}/rules/new`);
    await page.getByLabel("Versions", { exact: true }).fill("*");
    await page.getByLabel("Kind of restriction", { exact: true }).selectOption("popup");
    await page.getByLabel("Title text", { exact: true }).fill(`<img src=x onerror="window.__injected=1">`);
    await page.getByRole("button", { name: "Add the rule" }).click();
    await page.waitForURL(/\/rules#rule-\d+$/);
    assert.deepEqual(rules(database).map((r) => r.versions), ["< 2.4.0", "*"]);
    await page.goto(`${origin}/apps/${BUNDLE}/rules`);
    const up = page.getByRole("button", { name: "Move rule 2 up" });
    for (let i = 0; i < 80 && !(await up.evaluate((el) => el === document.activeElement)); i++)
      await page.keyboard.press("Tab");
    assert.ok(await up.evaluate((el) => el === document.activeElement), "the move button is not reachable by Tab");
    await page.keyboard.press("Enter");
    await page.waitForURL(/\/rules#rule-\d+$/);
    assert.deepEqual(rules(database).map((r) => r.versions), ["*", "< 2.4.0"]);
    await checkPage(page, "rules");
    await screenshot(page, "rules");
    await page.getByRole("button", { name: "Move rule 1 down" }).click();
    await page.waitForURL(/\/rules#rule-\d+$/);
    assert.deepEqual(rules(database).map((r) => r.versions), ["< 2.4.0", "*"]);

    step("the app's page: versions, builds and devices per version");
    launch(apps["2.3.0"], path.join(root, "device-2"), origin);
    await page.goto(`${origin}/apps/${BUNDLE}`);
    const table = await page.locator("table").first().textContent();
    for (const v of ["2.2.1", "2.3.0", "2.4.0"]) assert.ok(table.includes(v), `${v} is missing`);
    assert.ok(await page.locator("svg.chart rect.day").count() >= 3);
    await checkPage(page, "app");
    await screenshot(page, "app");

    step("the audit log; texts are shown as text");
    await page.goto(`${origin}/apps/${BUNDLE}/audit`);
    for (const action of ["app.add", "rule.add", "rule.move"])
      assert.ok((await page.locator("table").textContent()).includes(action), action);
    await checkPage(page, "audit");
    await screenshot(page, "audit");
    for (const p of ["/apps/" + BUNDLE + "/rules", "/apps/" + BUNDLE + "/audit", "/audit",
      "/apps/" + BUNDLE + "/rules/" + rules(database)[1].id]) {
      await page.goto(origin + p);
      assert.equal(await page.evaluate(() => window.__injected), undefined, p);
      assert.equal(await page.locator('img[src="x"]').count(), 0, p);
    }

    step("a phone-sized window");
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    for (const c of await desk.cookies()) await phone.addCookies([c]);
    const small = await phone.newPage();
    small.on("pageerror", (e) => problems.push(`script error (phone): ${e.message}`));
    for (const [p, name] of [["/apps", "apps"], [`/apps/${BUNDLE}`, "app"], [`/apps/${BUNDLE}/rules`, "rules"],
      [`/apps/${BUNDLE}/rules/${ruleId}`, "editor"], [`/apps/${BUNDLE}/audit`, "audit"]]) {
      await small.goto(origin + p);
      await checkPage(small, `${name} on a phone`);
      if (name === "editor") await screenshot(small, "editor-phone", "top");
    }
    await phone.close();

    step("a second account sees nothing of the first one's app and changes nothing");
    await page.goto(`${origin}/accounts`);
    await page.getByLabel("Name", { exact: true }).fill(BOB);
    await page.getByLabel("First password", { exact: true }).fill(BOB_PASSWORD);
    await page.getByRole("button", { name: "Add the account" }).click();
    assert.ok((await page.locator("table").textContent()).includes(BOB));
    const before = JSON.stringify(rules(database));
    const other = await browser.newContext();
    const bob = await other.newPage();
    await signIn(bob, origin, BOB, BOB_PASSWORD);
    assert.ok(!(await bob.content()).includes(BUNDLE));
    for (const p of [`/apps/${BUNDLE}`, `/apps/${BUNDLE}/rules`, `/apps/${BUNDLE}/rules/${ruleId}`,
      `/apps/${BUNDLE}/audit`]) {
      const r = await bob.goto(origin + p);
      assert.equal(r.status(), 404, p);
      assert.ok(!(await bob.content()).includes("Version 2.3 is retired"), p);
    }
    await bob.goto(`${origin}/apps`);
    const tries = await bob.evaluate(async ([bundleId, id]) => {
      const token = document.querySelector('meta[name="csrf-token"]').content;
      const post = (p, fields) => fetch(p, {
        method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams({ csrf: token, ...fields }),
      }).then((r) => r.status);
      return [
        await post(`/apps/${bundleId}/rules/${id}/delete`, {}),
        await post(`/apps/${bundleId}/rules/${id}`, { versions: "*", "ui.type": "view" }),
        await post(`/apps/${bundleId}/key`, {}),
        await post(`/apps/${bundleId}/delete`, { confirm: bundleId }),
      ];
    }, [BUNDLE, ruleId]);
    assert.deepEqual(tries, [404, 404, 404, 404]);
    assert.equal(JSON.stringify(rules(database)), before);
    await other.close();

    step("requests without the CSRF token change nothing");
    await page.goto(`${origin}/apps/${BUNDLE}`);
    const statuses = await page.evaluate(async ([bundleId, id]) => {
      const post = (p, fields) => fetch(p, {
        method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams(fields),
      }).then((r) => r.status);
      return [
        await post(`/apps/${bundleId}/rules/${id}/delete`, {}),
        await post(`/apps/${bundleId}/rules/${id}/move`, { to: "down" }),
        await post(`/apps/${bundleId}/delete`, { confirm: bundleId }),
        await post(`/apps/${bundleId}/key`, {}),
      ];
    }, [BUNDLE, ruleId]);
    assert.deepEqual(statuses, [403, 403, 403, 403]);
    // A page of another site posts a form to the dashboard in the signed-in browser.
    const forged = await desk.newPage();
    await forged.goto(`${attackerOrigin}/apps/${BUNDLE}/delete`);
    await forged.waitForURL(`${origin}/apps/${BUNDLE}/delete`);
    assert.ok((await forged.content()).includes("Signed out") || (await forged.content()).includes("Refused"));
    await forged.goto(`${attackerOrigin}/apps/${BUNDLE}/rules/${ruleId}`);
    await forged.waitForURL(`${origin}/apps/${BUNDLE}/rules/${ruleId}`);
    assert.equal(JSON.stringify(rules(database)), before);
    assert.ok(cli(database, ["app", "list"]).includes(BUNDLE));
    report = launch(apps["2.3.0"], path.join(root, "device-1"), origin);
    assert.equal(report.isRestrictionDisplayed, true, "the old key must still work");

    step("apps page");
    await page.goto(`${origin}/apps`);
    await checkPage(page, "apps");
    await screenshot(page, "apps");
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    attacker.close();
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    fs.rmSync(root, { recursive: true, force: true });
  }
  console.log("dashboard in the browser: all checks passed");
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
