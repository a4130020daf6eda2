import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits for what the screens show after a read; the limit only guards against a hang, with room
// for a machine whose every core is busy.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  delete (window as { __QLMR__?: unknown }).__QLMR__;
});
