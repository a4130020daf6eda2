/// <reference types="vitest" />
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The PDF renderer fetches its standard fonts by name from one base URL, so they keep
// their own names under /pdfjs/standard_fonts/ (same origin: the page's CSP allows no CDN).
const STANDARD_FONTS_URL = "/pdfjs/standard_fonts/";

function pdfjsStandardFonts(): Plugin {
  const require = createRequire(import.meta.url);
  const dir = join(dirname(require.resolve("pdfjs-dist/package.json")), "standard_fonts");
  return {
    name: "pdfjs-standard-fonts",
    generateBundle() {
      for (const name of readdirSync(dir)) {
        this.emitFile({ type: "asset", fileName: `${STANDARD_FONTS_URL.slice(1)}${name}`, source: readFileSync(join(dir, name)) });
      }
    },
    configureServer(server) {
      server.middlewares.use(STANDARD_FONTS_URL, (req, res, next) => {
        const name = decodeURIComponent((req.url ?? "").replace(/^\//, "").split("?")[0]);
        if (!readdirSync(dir).includes(name)) return next();
        res.setHeader("Content-Type", "application/octet-stream");
        res.end(readFileSync(join(dir, name)));
      });
    },
  };
}

// Assets are served from the root of the app scheme, so paths stay "/assets/...".
export default defineConfig({
  base: "/",
  plugins: [react(), pdfjsStandardFonts()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // WebKitGTK 2.50 handles modern syntax (the PDF renderer needs top-level await);
    // no legacy bundle, no inline module preload polyfill.
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    // The machine the tests share is busy; typing a form out key by key can take seconds.
    testTimeout: 20_000,
  },
});
