import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits for what the screens show after a read, on a machine that may be busy.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  delete (window as { __QLMR__?: unknown }).__QLMR__;
});
