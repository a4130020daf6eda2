import { describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { SystemStatusScreen } from "./SystemStatus";
import { installBridge } from "../test/fakeBridge";

const status = {
  storage: { readable: true, matters: 1, documents: 2, drafts: 0, tables: 0, workflows: 0, events: 9 },
  ai: { tier: "desktopByok", keyPresent: false, ready: false, simulated: false },
  version: "0.1.0",
  dataFolder: "/home/lawyer/.local/share/app.quillmere.studio",
};

describe("system screen", () => {
  it("says where the data lives and reveals the logs, showing the backend's refusal", async () => {
    let reveal: () => unknown = () => null;
    const bridge = installBridge({ get_system_status: () => status, reveal_logs: () => reveal() });
    const user = userEvent.setup();
    render(<SystemStatusScreen />);
    expect(await screen.findByTestId("data-folder")).toHaveTextContent("/home/lawyer/.local/share/app.quillmere.studio");
    await user.click(screen.getByTestId("reveal-logs"));
    await waitFor(() => expect(bridge.calls("reveal_logs")).toHaveLength(1));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    reveal = () => Promise.reject("no log files have been written yet");
    await user.click(screen.getByTestId("reveal-logs"));
    expect(await screen.findByRole("alert")).toHaveTextContent("no log files have been written yet");
  });
});

describe("check for updates", () => {
  const release = { version: "0.2.0", downloadUrl: "https://dl.example/q.AppImage", notes: "Faster search.", signatureUnavailable: true };

  it.each([
    ["a newer release of an unsigned build offers the download alone", { ...release, signedBuild: false }, "Faster search.", true],
    ["a newer release of a signed build says nothing of signing", { ...release, notes: null, signedBuild: true }, null, false],
  ])("%s", async (_, found, notes, unsigned) => {
    const bridge = installBridge({ get_system_status: () => status, check_update_fallback: () => found });
    const user = userEvent.setup();
    render(<SystemStatusScreen />);
    await user.click(await screen.findByTestId("update-check-button"));
    expect(bridge.calls("check_update_fallback")).toEqual([{}]);
    expect(await screen.findByTestId("update-available")).toHaveTextContent("Version 0.2.0 is available");
    const link = screen.getByTestId("update-download");
    expect(link).toHaveAttribute("href", "https://dl.example/q.AppImage");
    // Opened by the desktop's browser, not inside the window.
    expect(link).toHaveAttribute("target", "_blank");
    expect(link).toHaveTextContent("https://dl.example/q.AppImage");
    if (notes) expect(screen.getByTestId("update-notes")).toHaveTextContent(notes);
    else expect(screen.queryByTestId("update-notes")).toBeNull();
    if (unsigned) expect(screen.getByTestId("update-unsigned")).toHaveTextContent("Installing in the window needs a signed release build");
    else expect(screen.queryByTestId("update-unsigned")).toBeNull();
  });

  it("says this is the newest version, and a failed check replaces what an earlier one found with the backend's words", async () => {
    let answer: () => unknown = () => null;
    installBridge({ get_system_status: () => status, check_update_fallback: () => answer() });
    const user = userEvent.setup();
    render(<SystemStatusScreen />);
    await user.click(await screen.findByTestId("update-check-button"));
    expect(await screen.findByTestId("update-newest")).toHaveTextContent("This is the newest version (0.1.0).");
    expect(screen.queryByTestId("update-available")).toBeNull();

    answer = () => ({ ...release, signedBuild: false });
    await user.click(screen.getByTestId("update-check-button"));
    expect(await screen.findByTestId("update-available")).toBeInTheDocument();
    expect(screen.queryByTestId("update-newest")).toBeNull();

    answer = () => Promise.reject("could not reach the update server: Could not resolve host: updates.example");
    await user.click(screen.getByTestId("update-check-button"));
    expect(await screen.findByRole("alert")).toHaveTextContent("could not reach the update server: Could not resolve host: updates.example");
    expect(screen.queryByTestId("update-available")).toBeNull();
    expect(screen.queryByTestId("update-newest")).toBeNull();
  });
});
