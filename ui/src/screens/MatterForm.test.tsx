import { describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { EditMatterScreen, NewMatterScreen } from "./MatterForm";
import { installBridge } from "../test/fakeBridge";

const GOVERNING_LAW_MESSAGE = "governingLaw must be one of the matter's in-scope jurisdictions";

describe("matter form", () => {
  it("sends what was entered and shows the backend's refusal as it came", async () => {
    const bridge = installBridge({
      create_matter: () => Promise.reject(GOVERNING_LAW_MESSAGE),
    });
    const user = userEvent.setup();
    render(<NewMatterScreen />);

    await user.type(screen.getByTestId("matter-title"), "Share purchase");
    await user.type(screen.getByTestId("matter-client"), "Northwind Ltd");
    await user.click(screen.getByTestId("matter-jurisdiction-US-NY"));
    await user.click(screen.getByTestId("matter-jurisdiction-GB-EW"));
    await user.selectOptions(screen.getByTestId("matter-governing-law"), "GB-EW");
    await user.type(screen.getByTestId("matter-title"), "{Enter}");

    expect(await screen.findByRole("alert")).toHaveTextContent(GOVERNING_LAW_MESSAGE);
    expect(bridge.calls("create_matter")).toEqual([
      { new: { title: "Share purchase", client: "Northwind Ltd", governingLaw: "GB-EW", jurisdictions: ["US-NY", "GB-EW"] } },
    ]);
    // The form stays filled in for a correction.
    expect(screen.getByTestId("matter-title")).toHaveValue("Share purchase");
    expect(screen.getByTestId("matter-save")).toBeEnabled();
  });

  it("says beside each field what is missing before anything is sent, and follows the corrections", async () => {
    const bridge = installBridge({ create_matter: () => "m-new" });
    const user = userEvent.setup();
    render(<NewMatterScreen />);
    expect(screen.getByTestId("matter-governing-law")).toBeDisabled();
    expect(screen.queryByTestId("field-message-title")).not.toBeInTheDocument();

    await user.click(screen.getByTestId("matter-save"));
    expect(screen.getByTestId("field-message-title")).toHaveTextContent("Give the matter a title.");
    expect(screen.getByTestId("field-message-jurisdictions")).toHaveTextContent("Choose at least one in-scope jurisdiction.");
    expect(screen.getByTestId("matter-title")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByTestId("matter-title")).toHaveFocus();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    await user.type(screen.getByTestId("matter-title"), "Share purchase");
    expect(screen.queryByTestId("field-message-title")).not.toBeInTheDocument();
    await user.click(screen.getByTestId("matter-save"));
    expect(screen.getByTestId("matter-jurisdiction-IN")).toHaveFocus();
    expect(bridge.calls("create_matter")).toHaveLength(0);

    await user.click(screen.getByTestId("matter-jurisdiction-SG"));
    await user.click(screen.getByTestId("matter-save"));
    await waitFor(() => expect(window.location.hash).toBe("#/matters/m-new"));
    expect(bridge.calls("create_matter")).toEqual([
      { new: { title: "Share purchase", client: "", governingLaw: "SG", jurisdictions: ["SG"] } },
    ]);
  });

  it("never submits on Enter in a jurisdiction checkbox", async () => {
    const bridge = installBridge({ create_matter: () => "m-new" });
    const user = userEvent.setup();
    render(<NewMatterScreen />);
    await user.type(screen.getByTestId("matter-title"), "Lease");
    const box = screen.getByTestId("matter-jurisdiction-IE");
    await user.click(box);
    await user.keyboard("{Enter}");
    expect(box).toBeChecked();
    expect(box).toHaveFocus();
    expect(bridge.calls("create_matter")).toHaveLength(0);
    expect(screen.queryByTestId("field-message-title")).not.toBeInTheDocument();
  });

  it("edits a loaded matter and returns to the list once the backend agrees", async () => {
    const matter = {
      id: "3f1c", matterNumber: "MAT-2026-004", title: "Lease", client: "Acme", governingLaw: "SG",
      jurisdictions: ["SG", "HK"], status: "active", openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z",
    };
    const bridge = installBridge({
      get_matter: () => ({ matter, documentCount: 0, flaggedCitationCount: 0 }),
      edit_matter: () => null,
    });
    window.location.hash = "#/matters/3f1c/edit";
    const user = userEvent.setup();
    render(<EditMatterScreen id="3f1c" from="list" />);

    const law = await screen.findByTestId("matter-governing-law");
    expect(screen.getByTestId("matter-jurisdiction-HK")).toBeChecked();
    await user.click(screen.getByTestId("matter-jurisdiction-SG"));
    expect(law).toHaveValue("HK");
    await user.click(screen.getByTestId("matter-save"));

    await waitFor(() => expect(window.location.hash).toBe("#/matters"));
    expect(bridge.calls("edit_matter")).toEqual([
      { matterId: "3f1c", details: { title: "Lease", client: "Acme", governingLaw: "HK", jurisdictions: ["HK"] } },
    ]);
  });
});
