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
