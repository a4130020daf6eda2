import { afterEach, describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { WorkflowScreen, WorkflowsScreen } from "./Workflows";
import { MatterTables } from "../tables/MatterTables";
import { installBridge, type Handlers } from "../../test/fakeBridge";
import type { TabularColumn, TabularTable, Workflow } from "../../api/types";

const W = "a1000000-0000-4000-8000-000000000001";
const MATTER = "0b0c6a70-5d43-4f1e-8a39-6f3b1d2c4e01";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const TERM: TabularColumn = { id: "c1000000-0000-4000-8000-000000000000", name: "Term", prompt: "How long is the lease?", format: "text" };
const RENT: TabularColumn = { id: "c2000000-0000-4000-8000-000000000000", name: "Rent", prompt: "What is the yearly rent?", format: "currency" };

// A backend keeping workflows as the commands change them; updatedAt moves with each change.
function backend(overrides: Handlers = {}) {
  let clock = 0;
  const now = () => `2026-12-01T10:00:${String(clock++).padStart(2, "0")}Z`;
  const workflows: Workflow[] = [
    { id: W, name: "Lease review", body: "Key terms of a lease", columns: [TERM, RENT], origin: { kind: "authored" }, createdAt: now(), updatedAt: now() },
  ];
  const find = (id: unknown) => workflows.find((w) => w.id === id);
  const bridge = installBridge({
    list_workflows: () => structuredClone(workflows),
    get_workflow: ({ id }) => structuredClone(find(id)) ?? Promise.reject("workflow not found"),
    create_workflow: ({ name, body }) => {
      const w: Workflow = { id: "a1000000-0000-4000-8000-000000000002", name: name as string, body: body as string, columns: [], origin: { kind: "authored" }, createdAt: now(), updatedAt: now() };
      workflows.push(w);
      return w;
    },
    rename_workflow: ({ id, name }) => {
      Object.assign(find(id)!, { name, updatedAt: now() });
      return null;
    },
    edit_workflow_body: ({ id, body }) => {
      Object.assign(find(id)!, { body, updatedAt: now() });
      return null;
    },
    set_workflow_columns: ({ id, columns }) => {
      if ((columns as unknown[]).length > 50) return Promise.reject("a workflow may hold at most 50 columns");
      Object.assign(find(id)!, { columns, updatedAt: now() });
      return null;
    },
    delete_workflow: ({ id }) => {
      workflows.splice(workflows.findIndex((w) => w.id === id), 1);
      return null;
    },
    ...overrides,
  });
  return { bridge, workflows };
}

afterEach(() => {
  window.location.hash = "";
});

describe("the workflow library", () => {
  it("creates a workflow once it has a name and a text, and opens it", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<WorkflowsScreen />);
    expect((await screen.findAllByTestId("workflow-row")).map((r) => r.textContent)).toEqual([expect.stringContaining("Lease review")]);
    await user.type(screen.getByTestId("workflow-create-name"), "Share purchase");
    await user.click(screen.getByTestId("workflow-create"));
    expect(screen.getByText("Say what the workflow is for.")).toBeInTheDocument();
    expect(bridge.calls("create_workflow")).toEqual([]);

    await user.type(screen.getByTestId("workflow-create-body"), " Warranties and limits ");
    await user.click(screen.getByTestId("workflow-create"));
    await waitFor(() => expect(window.location.hash).toBe("#/workflows/a1000000-0000-4000-8000-000000000002"));
    // Sent as typed: the backend keeps surrounding spaces.
    expect(bridge.calls("create_workflow")).toEqual([{ name: "Share purchase", body: " Warranties and limits " }]);
  });

  it("renames a workflow and edits its text, each saved on its own", async () => {
    const { bridge, workflows } = backend();
    const user = userEvent.setup();
    render(<WorkflowScreen id={W} />);
    const name = await screen.findByTestId("workflow-name");
    await user.clear(name);
    await user.type(name, "Commercial lease review");
    await user.click(screen.getByTestId("workflow-rename"));
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Commercial lease review"));

    await user.type(screen.getByTestId("workflow-body"), " and rent reviews");
    await user.click(screen.getByTestId("workflow-body-save"));
    await waitFor(() => expect(workflows[0].body).toBe("Key terms of a lease and rent reviews"));
    expect(bridge.calls("rename_workflow")).toEqual([{ id: W, name: "Commercial lease review" }]);
    expect(bridge.calls("edit_workflow_body")).toEqual([{ id: W, body: "Key terms of a lease and rent reviews" }]);
  });

  it("sets the whole column list: edited, removed and new columns with ids of their own, in order", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<WorkflowScreen id={W} />);
    await screen.findAllByTestId("workflow-column");
    // An unsaved change survives a rename read back.
    await user.click(screen.getAllByTestId("workflow-column-remove")[0]);
    await user.clear(screen.getByTestId("workflow-name"));
    await user.type(screen.getByTestId("workflow-name"), "Renamed");
    await user.click(screen.getByTestId("workflow-rename"));
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Renamed"));
    expect(screen.getAllByTestId("workflow-column").map((c) => c.dataset.columnId)).toEqual([RENT.id]);

    await user.click(screen.getByTestId("workflow-column-add"));
    await user.click(screen.getByTestId("workflow-columns-save"));
    const fresh = screen.getAllByTestId("workflow-column")[1];
    expect(within(fresh).getByTestId("workflow-column-name-message")).toBeInTheDocument();
    expect(bridge.calls("set_workflow_columns")).toEqual([]);

    await user.type(within(fresh).getByTestId("workflow-column-name"), "Break");
    await user.type(within(fresh).getByTestId("workflow-column-prompt"), "Can the tenant break?");
    await user.selectOptions(within(fresh).getByTestId("workflow-column-format"), "yesNo");
    await user.selectOptions(screen.getAllByTestId("workflow-column-format")[0], "text");
    await user.click(screen.getByTestId("workflow-columns-save"));
    expect(await screen.findByTestId("workflow-columns-done")).toBeInTheDocument();

    const [sent] = bridge.calls("set_workflow_columns") as { id: string; columns: TabularColumn[] }[];
    expect(sent.id).toBe(W);
    expect(sent.columns).toEqual([
      { ...RENT, format: "text" },
      { id: expect.stringMatching(UUID), name: "Break", prompt: "Can the tenant break?", format: "yesNo" },
    ]);
    expect(screen.getByTestId("workflow-columns-save")).toBeDisabled();
  });

  it("shows the backend's refusal of the columns and keeps them as edited", async () => {
    backend({ set_workflow_columns: () => Promise.reject("a workflow may hold at most 50 columns") });
    const user = userEvent.setup();
    render(<WorkflowScreen id={W} />);
    await screen.findAllByTestId("workflow-column");
    await user.click(screen.getAllByTestId("workflow-column-remove")[1]);
    await user.click(screen.getByTestId("workflow-columns-save"));
    expect(await screen.findByRole("alert")).toHaveTextContent("a workflow may hold at most 50 columns");
    expect(screen.getAllByTestId("workflow-column")).toHaveLength(1);
  });

  it("deletes a workflow only once confirmed, then goes back to the library", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<WorkflowScreen id={W} />);
    await user.click(await screen.findByTestId("workflow-delete"));
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("delete_workflow")).toEqual([]);
    await user.click(screen.getByTestId("workflow-delete"));
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(window.location.hash).toBe("#/workflows"));
    expect(bridge.calls("delete_workflow")).toEqual([{ id: W }]);
  });

  it("says so when the workflow is gone", async () => {
    backend();
    render(<WorkflowScreen id="a1000000-0000-4000-8000-0000000000ff" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("workflow not found");
  });
});

describe("a matter's tables", () => {
  const table = (id: string, name: string, columns: TabularColumn[] = []): TabularTable => ({
    id, matterId: MATTER, name, columns, createdAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z",
  });

  it("lists the tables, creates one and starts one from a workflow with columns", async () => {
    const tables = [table("t1", "Rent terms", [RENT])];
    const { bridge } = backend({
      list_tables: () => tables,
      create_table: ({ name }) => table("t2", name as string),
      start_table_from_workflow: () => "t3",
    });
    const user = userEvent.setup();
    render(<MatterTables matterId={MATTER} />);
    const row = await screen.findByTestId("table-row");
    expect(within(row).getByTestId("table-open")).toHaveAttribute("href", `#/matters/${MATTER}/tables/t1`);
    expect(row).toHaveTextContent("Rent");

    await user.click(screen.getByTestId("table-create"));
    expect(screen.getByText("Give the table a name.")).toBeInTheDocument();
    await user.type(screen.getByTestId("table-create-name"), "Break clauses");
    await user.click(screen.getByTestId("table-create"));
    await waitFor(() => expect(window.location.hash).toBe(`#/matters/${MATTER}/tables/t2`));
    expect(bridge.calls("create_table")).toEqual([{ matterId: MATTER, name: "Break clauses" }]);

    await user.selectOptions(screen.getByTestId("table-from-workflow-select"), W);
    await user.click(screen.getByTestId("table-from-workflow"));
    await waitFor(() => expect(window.location.hash).toBe(`#/matters/${MATTER}/tables/t3`));
    expect(bridge.calls("start_table_from_workflow")).toEqual([{ matterId: MATTER, workflowId: W }]);
  });

  it("offers only workflows that have columns, and shows a refused start", async () => {
    const { workflows } = backend({
      list_tables: () => [],
      start_table_from_workflow: () => Promise.reject("this table does not exist"),
    });
    workflows.push({ ...workflows[0], id: "a1000000-0000-4000-8000-000000000009", name: "Empty", columns: [] });
    const user = userEvent.setup();
    render(<MatterTables matterId={MATTER} />);
    const select = await screen.findByTestId("table-from-workflow-select");
    await waitFor(() => expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["Choose a workflow", "Lease review (2 columns)"]));
    await user.selectOptions(select, W);
    await user.click(screen.getByTestId("table-from-workflow"));
    expect(await screen.findByRole("alert")).toHaveTextContent("this table does not exist");
  });
});
