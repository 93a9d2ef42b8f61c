// The locked-file warning in thirteen languages, checked against texts
// written out here, independently of the string table's source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/sim/SimPlatform.h"
#include "res/WarningTexts.h"

namespace pagewell {
namespace {

struct Expected {
    std::uint32_t stringId;
    std::uint16_t uiLanguage;
    const wchar_t* text;
};

// clang-format off
const Expected kExpected[] = {
    // English (United States)
    {102, 0x0409,
     L"Cannot perform the update because PDF files are open. Close all PDF files and click [OK]."},
    // German (Germany)
    {103, 0x0407,
     L"Die Aktualisierung kann nicht ausgeführt werden, da PDF-Dateien geöffnet sind. "
     L"Schließen Sie alle PDF-Dateien und klicken Sie auf [OK]."},
    // French (France)
    {104, 0x040C,
     L"La mise à jour ne peut pas être effectuée car des fichiers PDF sont ouverts. "
     L"Fermez tous les fichiers PDF puis cliquez sur [OK]."},
    // Japanese
    {105, 0x0411,
     L"PDF ファイルが開いているため、アップデートできません。"
     L"すべての PDF ファイルを閉じてから、[OK] をクリックしてください。"},
    // Italian (Italy)
    {106, 0x0410,
     L"Impossibile eseguire l'aggiornamento a causa di alcuni file PDF aperti. "
     L"Chiudere tutti i file PDF, quindi selezionare [OK]."},
    // Spanish (Spain, modern sort)
    {107, 0x0C0A,
     L"No se puede actualizar porque hay archivos PDF abiertos. "
     L"Cierre todos los archivos PDF y haga clic en [Aceptar]."},
    // Dutch (Netherlands)
    {108, 0x0413,
     L"Kan de update niet uitvoeren omdat PDF-bestanden geopend zijn. "
     L"Sluit alle PDF-bestanden en klik op [OK]."},
    // Russian
    {109, 0x0419,
     L"Не удается провести обновление: открыты файлы PDF.\nЗакройте все файлы PDF и нажмите [OK]."},
    // Chinese (Simplified, China)
    {110, 0x0804,
     L"因为 PDF 文件处于打开状态，无法执行更新。关闭所有 PDF 文件，然后单击 [确定]。"},
    // Chinese (Traditional, Taiwan)
    {111, 0x0404,
     L"無法執行更新，因為 PDF 檔案處於打開狀態。關閉所有的 PDF 檔案，然後按一下 [確定]。"},
    // Korean
    {112, 0x0412,
     L"PDF 파일이 열려 있으므로 업데이트를 수행할 수 없습니다. "
     L"모든 PDF 파일을 닫고 [확인]을 클릭하십시오."},
    // Portuguese (Brazil)
    {113, 0x0416,
     L"Não é possível fazer a atualização porque há arquivos PDF abertos. "
     L"Feche todos os arquivos PDF e clique em [OK]."},
    // Polish
    {114, 0x0415,
     L"Nie można przeprowadzić aktualizacji, ponieważ otwarte są pliki PDF. "
     L"Zamknij wszystkie pliki PDF i kliknij przycisk [OK]."},
};
// clang-format on

TEST(WarningTexts, EachLanguageHasItsText) {
    ASSERT_EQ(std::size(kWarningTexts), std::size(kExpected));
    sim::SimPlatform sim;  // its string table is the program's
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.stringId);
        EXPECT_EQ(WarningTextId(e.uiLanguage), e.stringId);
        EXPECT_EQ(sim.LoadText(e.stringId), e.text);
    }
}

TEST(WarningTexts, EveryOtherLanguageGetsEnglish) {
    const std::uint16_t others[] = {
        0x0807,  // German (Switzerland)
        0x0C07,  // German (Austria)
        0x040A,  // Spanish, traditional sort
        0x080A,  // Spanish (Mexico)
        0x0C0C,  // French (Canada)
        0x080C,  // French (Belgium)
        0x0816,  // Portuguese (Portugal)
        0x0C04,  // Chinese (Hong Kong)
        0x1004,  // Chinese (Singapore)
        0x0809,  // English (United Kingdom)
        0x0409,  // English (United States)
        0x0000, 0x0007, 0x0011, 0xFFFF,
    };
    for (const std::uint16_t language : others) {
        SCOPED_TRACE(language);
        EXPECT_EQ(WarningTextId(language), 102u);
    }
}

// The characters that an editor or a code page would most easily change.
TEST(WarningTexts, SpecialCharacters) {
    sim::SimPlatform sim;
    const std::wstring russian = sim.LoadText(109);
    const std::size_t lineFeed = russian.find(L'\n');
    ASSERT_NE(lineFeed, std::wstring::npos);
    EXPECT_EQ(russian.substr(lineFeed - 4, 4), L"PDF.");
    EXPECT_EQ(russian[lineFeed + 1], 0x0417);  // З, the first letter of the second line
    EXPECT_EQ(std::count(russian.begin(), russian.end(), L'\n'), 1);
    EXPECT_EQ(russian.find(L'\r'), std::wstring::npos);

    for (std::uint32_t id = 102; id <= 114; ++id) {
        SCOPED_TRACE(id);
        const std::wstring text = sim.LoadText(id);
        EXPECT_EQ(text.find(L'\n') == std::wstring::npos, id != 109);
        EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
        EXPECT_EQ(text.find(wchar_t{0x3000}), std::wstring::npos);  // no ideographic space
        EXPECT_EQ(text.find(wchar_t{0xFF3B}), std::wstring::npos);  // nor full-width brackets
        EXPECT_EQ(text.find(wchar_t{0xFF3D}), std::wstring::npos);
        EXPECT_NE(text.find(L'['), std::wstring::npos);  // ASCII brackets around the button
        EXPECT_NE(text.find(L']'), std::wstring::npos);
    }

    for (const std::uint32_t id : {110u, 111u}) {
        const std::wstring chinese = sim.LoadText(id);
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count(chinese.begin(), chinese.end(), wchar_t{0xFF0C}), 2);  // full-width comma
        EXPECT_EQ(std::count(chinese.begin(), chinese.end(), wchar_t{0x3002}), 2);  // ideographic full stop
        EXPECT_EQ(chinese.back(), wchar_t{0x3002});
        EXPECT_EQ(chinese.find(L','), std::wstring::npos);
        EXPECT_NE(chinese.find(L" PDF "), std::wstring::npos);
    }

    const std::wstring japanese = sim.LoadText(105);
    EXPECT_EQ(std::count(japanese.begin(), japanese.end(), wchar_t{0x3001}), 2);  // ideographic comma
    EXPECT_EQ(std::count(japanese.begin(), japanese.end(), wchar_t{0x3002}), 2);
    EXPECT_EQ(japanese.substr(0, 4), L"PDF ");
    EXPECT_NE(japanese.find(L"\u3001[OK] "), std::wstring::npos);

    // Precomposed letters, one code unit each.
    EXPECT_NE(sim.LoadText(103).find(wchar_t{0x00DF}), std::wstring::npos);     // ß
    EXPECT_NE(sim.LoadText(103).find(wchar_t{0x00FC}), std::wstring::npos);     // ü
    EXPECT_NE(sim.LoadText(104).find(wchar_t{0x00E0}), std::wstring::npos);     // à
    EXPECT_NE(sim.LoadText(113).find(wchar_t{0x00E3}), std::wstring::npos);     // ã
    EXPECT_NE(sim.LoadText(114).find(wchar_t{0x0105}), std::wstring::npos);     // ą
    EXPECT_NE(sim.LoadText(106).find(L"l'aggiornamento"), std::wstring::npos);  // ASCII apostrophe
}

}  // namespace
}  // namespace pagewell
