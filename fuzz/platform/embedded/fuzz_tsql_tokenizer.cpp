// The T-SQL tokenizer over any text: it either raises the database error or gives tokens in
// order, each standing where the text has it.
#include "FuzzInput.h"
#include "platform/embedded/TSqlTokenizer.h"
#include "platform/runtime/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QString sql = FuzzText(AData, ASize);
    std::vector<TSqlToken> tokens;
    try {
        tokens = TokenizeTSql(sql);
    } catch (const EDatabaseError&) {
        return 0;
    }
    qsizetype previous = -1;
    for (const TSqlToken& token : tokens) {
        FUZZ_CHECK(token.Position > previous && token.Position < sql.size());
        previous = token.Position;
        switch (token.Kind) {
        case TSqlTokenKind::Name:
        case TSqlTokenKind::Number:
        case TSqlTokenKind::Variable:
        case TSqlTokenKind::SystemVariable:
        case TSqlTokenKind::Operator:
            FUZZ_CHECK(!token.Text.isEmpty());
            FUZZ_CHECK(QStringView(sql).mid(token.Position, token.Text.size()) == token.Text);
            break;
        case TSqlTokenKind::QuotedName:
            FUZZ_CHECK(!token.Text.isEmpty());
            break;
        default:
            break;
        }
    }
    return 0;
}
