/*
 * Reads a MatterDetails from a JSON object by decoding four named keys into its fields; if one
 * fails, the error is returned and the partly filled details are discarded.
 */
#include "domain/matters/matter_details.h"

#include <utility>

#include "result/try.h"

namespace jsonio {

std::expected<domain::matters::MatterDetails, Error> Codec<domain::matters::MatterDetails>::read(const Value& v) {
    domain::matters::MatterDetails details;
    // Slot order decides which missing key is named first.
    QLMR_TRY_VOID(
        read_struct(v, "MatterDetails",
                    {field("title", details.title), field("client", details.client),
                     field("governingLaw", details.governing_law), field("jurisdictions", details.jurisdictions)}));
    return details;
}

}  // namespace jsonio
