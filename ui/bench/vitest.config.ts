/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page benchmarks: run by `make bench` (npm run bench), never by `npm test`.
export default defineConfig({
  plugins: [react()],
  test: {
    root: `${__dirname}/..`,
    include: ["bench/*.page.tsx"],
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    testTimeout: 600_000,
  },
});
