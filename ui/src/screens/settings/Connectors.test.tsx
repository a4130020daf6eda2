import { describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Connectors } from "./Connectors";
import { installBridge, type Handlers } from "../../test/fakeBridge";
import type { Connector } from "../../api/types";

const TOKEN = "mcp-secret-4f1c9e";

// A backend that keeps connectors and their tokens as the commands change them.
function backend(overrides: Handlers = {}) {
  const connectors: Connector[] = [
    { name: "docs", url: "https://docs.example.org/mcp", enabled: true, tokenHeader: null, origin: "added", token: "notSet" },
    { name: "vault", url: "https://vault.example.org/mcp", enabled: false, tokenHeader: "x-api-key", origin: "added", token: "set" },
  ];
  const find = (name: unknown) => connectors.find((c) => c.name === name);
  const bridge = installBridge({
    list_connectors: () => structuredClone(connectors),
    add_connector: ({ name, url, tokenHeader }) => {
      if (!String(url).startsWith("https://"))
        return Promise.reject("that is not an https:// address. An MCP connector must be an https:// address on a host that is not this machine.");
      connectors.push({ name: String(name).trim(), url: url as string, enabled: true, tokenHeader: (tokenHeader as string | null) ?? null, origin: "added", token: "notSet" });
      return null;
    },
    set_connector_enabled: ({ name, enabled }) => {
      find(name)!.enabled = enabled as boolean;
      return null;
    },
    set_connector_token: ({ name }) => {
      find(name)!.token = "set";
      return null;
    },
    delete_connector_token: ({ name }) => {
      const c = find(name);
      if (c) c.token = "notSet";
      return null;
    },
    remove_connector: ({ name }) => {
      connectors.splice(connectors.findIndex((c) => c.name === name), 1);
      return null;
    },
    list_connector_tools: ({ name }) =>
      name === "docs"
        ? ["docs__search", "docs__fetch"]
        : Promise.reject("could not connect to MCP server 'vault': Connection refused"),
    ...overrides,
  });
  return { bridge, connectors };
}

const card = (name: string) => screen.getAllByTestId("connector-card").find((c) => c.dataset.name === name)!;

describe("connectors", () => {
  it("lists each connector's address, whether it is on and whether a token is stored", async () => {
    backend();
    render(<Connectors />);
    await screen.findAllByTestId("connector-card");
    const rows = screen.getAllByTestId("connector-card").map((c) => [
      c.dataset.name,
      within(c).getByTestId("connector-url").textContent,
      within(c).getByTestId("connector-enabled").textContent,
      within(c).getByTestId("connector-token").dataset.token,
      !!within(c).queryByTestId("connector-token-delete"),
    ]);
    expect(rows).toEqual([
      ["docs", "https://docs.example.org/mcp", "Enabled", "notSet", false],
      ["vault", "https://vault.example.org/mcp", "Disabled", "set", true],
    ]);
    expect(within(card("vault")).getByTestId("connector-token")).toHaveTextContent("x-api-key");
    expect(within(card("docs")).getByTestId("connector-token-input")).toHaveAttribute("type", "password");
  });

  it("adds a connector, sending an empty token header as none, and shows a refused address", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<Connectors />);
    const form = await screen.findByTestId("connector-add-form");
    await user.click(within(form).getByTestId("connector-add"));
    expect(within(form).getByText("Give the connector a name.")).toBeInTheDocument();
    expect(within(form).getByText("Enter the server's https:// address.")).toBeInTheDocument();

    await user.type(within(form).getByTestId("connector-add-name"), "files");
    await user.clear(within(form).getByTestId("connector-add-url"));
    await user.type(within(form).getByTestId("connector-add-url"), "http://files.example.org/mcp");
    await user.click(within(form).getByTestId("connector-add"));
    expect(await within(form).findByRole("alert")).toHaveTextContent("that is not an https:// address.");

    await user.clear(within(form).getByTestId("connector-add-url"));
    await user.type(within(form).getByTestId("connector-add-url"), "https://files.example.org/mcp");
    await user.type(within(form).getByTestId("connector-add-header"), "   ");
    await user.click(within(form).getByTestId("connector-add"));
    await waitFor(() => expect(card("files")).toBeInTheDocument());
    expect(bridge.calls("add_connector").at(-1)).toEqual({ name: "files", url: "https://files.example.org/mcp", tokenHeader: null });
    expect(within(form).getByTestId("connector-add-name")).toHaveValue("");
  });

  it("saves a token once, empties the field and never shows it again", async () => {
    const { bridge } = backend({
      set_connector_token: ({ token }) => Promise.reject(`could not save the connector registry: key store backend error: rejected ${token}`),
    });
    const user = userEvent.setup();
    const { container } = render(<Connectors />);
    await screen.findAllByTestId("connector-card");
    const input = within(card("docs")).getByTestId("connector-token-input");
    await user.type(input, `${TOKEN}{Enter}`);
    expect(await within(card("docs")).findByRole("alert")).toHaveTextContent("could not save the connector registry: key store backend error: rejected [the key]");
    expect(input).toHaveValue("");
    expect(container.innerHTML).not.toContain(TOKEN);
    expect(bridge.calls("set_connector_token")).toEqual([{ name: "docs", token: TOKEN }]);
  });

  it("stores a token, then deletes it after asking", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    const { container } = render(<Connectors />);
    await screen.findAllByTestId("connector-card");
    await user.type(within(card("docs")).getByTestId("connector-token-input"), `${TOKEN}{Enter}`);
    await waitFor(() => expect(within(card("docs")).getByTestId("connector-token")).toHaveAttribute("data-token", "set"));
    expect(container.innerHTML).not.toContain(TOKEN);

    await user.click(within(card("docs")).getByTestId("connector-token-delete"));
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(within(card("docs")).getByTestId("connector-token")).toHaveAttribute("data-token", "notSet"));
    expect(bridge.calls("delete_connector_token")).toEqual([{ name: "docs" }]);
  });

  it("switches a connector on and off, and removes it only once confirmed", async () => {
    const { bridge } = backend();
    const user = userEvent.setup();
    render(<Connectors />);
    await screen.findAllByTestId("connector-card");
    await user.click(within(card("vault")).getByTestId("connector-toggle"));
    await waitFor(() => expect(card("vault")).toHaveAttribute("data-enabled", "true"));
    expect(bridge.calls("set_connector_enabled")).toEqual([{ name: "vault", enabled: true }]);

    await user.click(within(card("docs")).getByTestId("connector-remove"));
    expect(screen.getByTestId("confirm-dialog")).toHaveTextContent("https://docs.example.org/mcp");
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("remove_connector")).toEqual([]);
    await user.click(within(card("docs")).getByTestId("connector-remove"));
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(screen.getAllByTestId("connector-card").map((c) => c.dataset.name)).toEqual(["vault"]));
    expect(bridge.calls("remove_connector")).toEqual([{ name: "docs" }]);
  });

  it("lists a server's tools, and shows the server's address with the reason a connection failed", async () => {
    backend();
    const user = userEvent.setup();
    render(<Connectors />);
    await screen.findAllByTestId("connector-card");
    await user.click(within(card("docs")).getByTestId("connector-tools"));
    expect((await within(card("docs")).findAllByTestId("connector-tool")).map((t) => t.textContent)).toEqual(["docs__search", "docs__fetch"]);

    await user.click(within(card("vault")).getByTestId("connector-tools"));
    const failure = await within(card("vault")).findByTestId("connector-tools-error");
    expect(failure).toHaveTextContent("could not connect to MCP server 'vault': Connection refused");
    expect(failure).toHaveTextContent("https://vault.example.org/mcp");
  });
});
