import { describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MattersList } from "./MattersList";
import { installBridge } from "../test/fakeBridge";
import { focusMark } from "../test/focusMark";
import type { MatterSummary } from "../api/types";

function summary(id: string, n: number, status = "active", documentCount = 0): MatterSummary {
  return {
    matter: {
      id, matterNumber: `MAT-2026-00${n}`, title: `Matter ${n}`, client: `Client ${n}`, governingLaw: "GB-EW",
      jurisdictions: ["GB-EW"], status: status as MatterSummary["matter"]["status"],
      openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z",
    },
    documentCount, flaggedCitationCount: 0,
  };
}

describe("matters list", () => {
  it("shows rows in the backend's order, with status and document count", async () => {
    installBridge({ list_matters: () => [summary("b", 2, "closed", 3), summary("a", 1)] });
    render(<MattersList />);
    const rows = await screen.findAllByTestId("matter-row");
    expect(rows.map((r) => within(r).getByTestId("matter-open").textContent)).toEqual(["Matter 2", "Matter 1"]);
    expect(within(rows[0]).getByTestId("matter-status")).toHaveAttribute("data-status", "closed");
    expect(within(rows[0]).getByTestId("matter-document-count")).toHaveTextContent("3");
    expect(within(rows[0]).getByTestId("matter-reopen")).toBeInTheDocument();
    expect(within(rows[1]).getByTestId("matter-close")).toBeInTheDocument();
  });

  it("shows the empty state and the backend's read failure", async () => {
    let fail = true;
    installBridge({ list_matters: () => (fail ? Promise.reject("no such table: matters") : []) });
    const user = userEvent.setup();
    render(<MattersList />);
    expect(await screen.findByRole("alert")).toHaveTextContent("no such table: matters");
    fail = false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("No matters yet")).toBeInTheDocument();
    expect(screen.queryAllByTestId("matter-row")).toHaveLength(0);
  });

  it("asks before deleting: Escape cancels, confirming deletes and re-reads", async () => {
    let matters = [summary("a", 1)];
    const bridge = installBridge({
      list_matters: () => matters,
      delete_matter: () => {
        matters = [];
        return null;
      },
    });
    const user = userEvent.setup();
    render(<MattersList />);
    const row = await screen.findByTestId("matter-row");

    await user.click(within(row).getByTestId("matter-delete"));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.getByTestId("confirm-cancel")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(focusMark("matter-delete", row)).toHaveFocus();
    expect(bridge.calls("delete_matter")).toHaveLength(0);

    await user.click(within(row).getByTestId("matter-delete"));
    await user.click(screen.getByTestId("confirm-ok"));
    expect(await screen.findByText("No matters yet")).toBeInTheDocument();
    expect(bridge.calls("delete_matter")).toEqual([{ matterId: "a" }]);
    expect(bridge.calls("list_matters")).toHaveLength(2);
  });

  it("shows a failed close in the backend's words and still re-reads", async () => {
    const bridge = installBridge({
      list_matters: () => [summary("a", 1)],
      close_matter: () => Promise.reject("cannot close a matter that does not exist"),
    });
    const user = userEvent.setup();
    render(<MattersList />);
    await user.click(await screen.findByTestId("matter-close"));
    await user.click(screen.getByTestId("confirm-ok"));
    expect(await screen.findByRole("alert")).toHaveTextContent("cannot close a matter that does not exist");
    await waitFor(() => expect(bridge.calls("list_matters")).toHaveLength(2));
  });

  it("names in the close question what closing would stop", async () => {
    const running = "A table run (5 of 8 cells left) and a chat answer are still going. Closing the matter stops them; what is answered so far is kept.";
    const bridge = installBridge({
      list_matters: () => [summary("a", 1), summary("b", 2)],
      get_close_question: ({ matterId }) => (matterId === "a" ? running : null),
      close_matter: () => null,
    });
    const user = userEvent.setup();
    render(<MattersList />);
    const rows = await screen.findAllByTestId("matter-row");
    await user.click(within(rows[0]).getByTestId("matter-close"));
    expect(await screen.findByTestId("close-running")).toHaveTextContent(running);
    await user.click(screen.getByTestId("confirm-ok"));
    expect(bridge.calls("close_matter")).toEqual([{ matterId: "a" }]);

    await user.click(within(rows[1]).getByTestId("matter-close"));
    await waitFor(() => expect(bridge.calls("get_close_question")).toEqual([{ matterId: "a" }, { matterId: "b" }]));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.queryByTestId("close-running")).not.toBeInTheDocument();
  });

  it("opens the close question, and gives it the focus, only once it says what closing stops", async () => {
    const running = "A table run (5 of 8 cells left) is still going. Closing the matter stops it; what is answered so far is kept.";
    let answer: (text: string) => void = () => {};
    installBridge({
      list_matters: () => [summary("a", 1)],
      get_close_question: () => new Promise<string>((resolve) => (answer = resolve)),
      close_matter: () => null,
    });
    const user = userEvent.setup();
    render(<MattersList />);
    await user.click(await screen.findByTestId("matter-close"));
    // Enter pressed now closes nothing: no question is open before its words are there.
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    act(() => answer(running));
    const question = await screen.findByRole("alertdialog");
    expect(question).toHaveAccessibleDescription(expect.stringContaining("Closing the matter stops it"));
    expect(screen.getByTestId("confirm-ok")).toHaveFocus();
  });

  it("re-reads when the backend says its data is ready", async () => {
    const bridge = installBridge({ list_matters: () => [] });
    render(<MattersList />);
    await screen.findByText("No matters yet");
    act(() => bridge.emit("data-ready", "matter"));
    await waitFor(() => expect(bridge.calls("list_matters")).toHaveLength(2));
  });
});
