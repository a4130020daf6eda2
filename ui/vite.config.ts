/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Assets are served from the root of the app scheme, so paths stay "/assets/...".
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // WebKitGTK 2.50 handles modern syntax; no legacy bundle, no inline module preload polyfill.
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    // A guard against a hang: on a machine whose every core is busy, typing a form out key by
    // key can take seconds.
    testTimeout: 120_000,
  },
});
