import { describe, expect, it } from "vitest";
import { href, parseRoute, type Route } from "./router";

describe("routes", () => {
  it.each<Route>([
    { name: "chat", matterId: "m-1" },
    { name: "drafts", matterId: "m-1" },
    { name: "draft", matterId: "m-1", id: "dr-1" },
    { name: "document", matterId: "m-1", id: "d-1" },
    { name: "document", matterId: "m-1", id: "d-1", quote: "rent & service charge? 100% = due", from: "chat" },
    { name: "document", matterId: "m-1", id: "d-1", quote: "payable monthly" },
    { name: "document", matterId: "m-1", id: "d-1", quote: "walk away", from: "chat", notFound: true },
  ])("%o survives the address bar", (route) => {
    expect(parseRoute(href(route))).toEqual(route);
  });

  it("takes only the chat as where a document was opened from", () => {
    expect(parseRoute("#/matters/m-1/documents/d-1?from=elsewhere")).toEqual({ name: "document", matterId: "m-1", id: "d-1" });
  });
});
