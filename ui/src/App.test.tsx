import { describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { installBridge } from "./test/fakeBridge";

describe("route changes", () => {
  it("put the focus on the new page's heading, also when it shows only after a read", async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({ list_matters: () => new Promise((resolve) => (answer = resolve)) });
    window.location.hash = "#/matters/new";
    render(<App />);
    const link = screen.getByTestId("nav-matters");
    link.focus();
    act(() => {
      window.location.hash = "#/matters";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    // The old page's heading is gone, the new one not there yet.
    act(() => answer([]));
    await waitFor(() => expect(screen.getByRole("heading", { level: 1, name: "Matters" })).toHaveFocus());

    act(() => {
      window.location.hash = "#/matters/new";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1, name: "New matter" })).toHaveFocus());
  });
});
