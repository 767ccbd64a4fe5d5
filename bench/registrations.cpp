#include "bench/registrations.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/ansistring.h"

namespace bench {

const char* const kFilterProductA = "INKW-WRT-5";
const char* const kFilterProductB = "LDGR-PRO-12";

uint64_t Random::Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Random::Below(uint32_t bound) {
    // Multiply-shift: unbiased enough for test data and identical everywhere.
    return static_cast<uint32_t>(((Next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
}

namespace {

struct Product {
    const char* Id;
    const char* Name;
};

// Ordered by popularity: the first sells best.
const Product kProducts[] = {
    {"INKW-WRT-5", "Inkwell Writer 5"},
    {"LDGR-PRO-12", "Ledgerline Pro 12"},
    {"PXF-PRO-3", "PixelForge Professional 3"},
    {"INKW-WRT-4", "Inkwell Writer 4"},
    {"HBR-BKP-7", "Harbor Backup 7"},
    {"LDGR-HOME-12", "Ledgerline Home 12"},
    {"VRS-PDF-9", "Verso PDF Tools 9"},
    {"CART-STU-2024", "Cartograph Studio 2024"},
    {"PXF-ESS-3", "PixelForge Essentials 3"},
    {"TLY-PAY-2023", "Tallyhome Payroll 2023"},
    {"HBR-BKP-SRV-7", "Harbor Backup Server 7"},
    {"SON-TUNE-2", "Sonata Tuner 2"},
    {"QRY-SQL-5", "Querybench SQL 5"},
    {"ZIPR-ARC-11", "Zipper Archiver 11"},
    {"ATLS-NAV-6", "Atlas Route Planner 6"},
    {"FNT-MGR-1", "Fontcase Manager"},
};

// UTF-8 here, converted to Windows-1252 once.
const char* const kFirstNames[] = {
    "James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "William",
    "Elizabeth", "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah",
    "Charles", "Karen", "Christopher", "Nancy", "Daniel", "Lisa", "Matthew", "Margaret",
    "Anthony", "Emily", "Mark", "Sandra", "Steven", "Ashley", "Paul", "Kimberly", "Andrew",
    "Donna", "Joshua", "Michelle", "Kenneth", "Carol", "Peter", "Helen", "Stephen", "Anne",
    "Jürgen", "Günter", "Jörg", "Björn", "Käthe", "Uwe", "Ralf", "Anke", "Birgit", "Sören",
    "Stefan", "Katrin", "Wolfgang", "Ursula", "François", "Frédéric", "Hélène", "Chloé", "Joël",
    "Léa", "Thérèse", "Gaëlle", "Noël", "Jérôme", "Cécile", "Agnès", "Benoît", "Pierre",
    "Camille", "José", "María", "Inés", "Ángel", "Raúl", "Begoña", "João", "Conceição",
    "Sebastián", "Lucía", "Jesús", "Carmen", "Søren", "Åsa", "Øystein", "Mårten", "Bjørn",
    "Ásgeir", "Þóra", "Ólafur", "Sigríður", "Siobhán", "Seán", "Niamh", "Ruairí", "Aoife",
    "Šárka", "Žofie", "Daan", "Sanne", "Joost", "Anouk", "Geert", "Giulia", "Niccolò", "Luca",
    "Francesca", "Zoë", "Chloë", "Renée", "André", "René", "Sven", "Ingrid", "Hiroshi", "Yuki",
    "Wei", "Mei", "Priya", "Rahul", "Ahmed", "Fatima", "Olga", "Dmitri", "Katarzyna", "Piotr",
    "Christopher-John", "Marie-Thérèse", "Jean-François", "Anna-Lena",
};

const char* const kSurnames[] = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson", "Anderson",
    "Taylor", "Thomas", "Moore", "Jackson", "Martin", "Lee", "Thompson", "White", "Harris",
    "Clark", "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott", "Hill",
    "Green", "Adams", "Baker", "Nelson", "Carter", "Mitchell", "Roberts", "Turner", "Phillips",
    "Campbell", "Parker", "Evans", "Edwards", "Collins", "Stewart", "Morris", "Murphy",
    "O'Brien", "O'Connor", "McCarthy", "MacDonald", "Müller", "Schmidt", "Schneider", "Fischer",
    "Weiß", "Meyer", "Wagner", "Becker", "Schäfer", "Köhler", "Krüger", "Groß", "Böhm", "Jäger",
    "Martín", "García", "Fernández", "González", "Rodríguez", "López", "Sánchez", "Pérez",
    "Gómez", "Díaz", "Muñoz", "Álvarez", "Núñez", "Ibáñez", "Peña", "Gonçalves", "Simões",
    "Magalhães", "Lefèvre", "Dubois", "Lefebvre", "Girard", "Bérenger", "Leclerc", "Fontaine",
    "Rousseau", "Mercier", "Hébert", "Faure", "Gauthier", "Moreau", "Ørsted", "Sørensen",
    "Jørgensen", "Kierkegaard", "Ødegård", "Åberg", "Söderström", "Lindqvist", "Öberg",
    "Nyström", "Håkansson", "Björklund", "Þórsson", "Guðmundsson", "Jónsdóttir",
    "Ó Súilleabháin", "Ní Bhriain", "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi",
    "Romano", "Colombo", "Ricci", "Marino", "Greco", "Bruno", "Gallo", "De Luca",
    "van der Berg", "van den Broek", "de Vries", "Jansen", "de Jong", "Bakker", "Visser",
    "Meijer", "Novák", "Svoboda", "Procházka", "Šimek", "Žák", "Horváth", "Nagy", "Kovács",
    "Tóth", "Szabó", "Papadopoulos", "Nakamura", "Tanaka", "Suzuki", "Watanabe", "Kim", "Park",
    "Nguyen", "Tran", "Wang", "Li", "Zhang", "Chen", "Liu", "Singh", "Kumar", "Patel", "Sharma",
    "Gupta", "Khan", "Ali", "Hussain", "Öztürk", "Yilmaz", "Çelik", "Kaya", "Demir", "Ivanov",
    "Petrov", "Kowalski", "Nowak", "Wójcik", "Kowalczyk", "Lewandowski",
};

// Syllables for the long tail of rarer surnames.
const char* const kSurnameHeads[] = {
    "Ash", "Brad", "Carr", "Dal", "El", "Fair", "Gar", "Hal", "Kings", "Lang", "Mar", "North",
    "Pem", "Rad", "Shel", "Thorn", "Went", "Whit", "Ber", "Oster", "Lind", "Kron", "Wester",
    "Holm", "Bran", "Mont", "Roch", "Vil", "Castel", "Strand", "Ek", "Hœ", "Brü", "Sø", "Ló",
};
const char* const kSurnameTails[] = {
    "ton", "ley", "wood", "field", "bury", "worth", "ford", "ham", "stead", "man", "berg",
    "strom", "gaard", "ini", "elli", "eau", "court", "mont", "ez", "sen", "son", "dóttir",
    "ström", "hauser", "mann", "ck", "by", "holm", "quist", "ière",
};

const char* const kMailHosts[] = {
    "gmail.com", "outlook.com", "hotmail.com", "yahoo.com", "yahoo.co.uk", "web.de", "gmx.de",
    "gmx.net", "orange.fr", "free.fr", "libero.it", "t-online.de", "icloud.com", "proton.me",
    "btinternet.com", "telia.com", "ziggo.nl", "bigpond.com", "shaw.ca", "bluewin.ch",
};
const char* const kCompanySuffixes[] = {
    "", "", "", "-software", "-consulting", "-gmbh", "engineering", "-group", "solutions",
    "-partners", "media", "-logistics",
};
const char* const kTopLevels[] = {
    ".com", ".com", ".com", ".de", ".co.uk", ".fr", ".nl", ".se", ".es", ".it", ".com.au",
    ".ca", ".ch", ".at", ".net", ".org", ".dk", ".no", ".ie", ".be",
};
const char* const kRoleMailboxes[] = {"info", "sales", "accounts", "it-admin", "licensing",
                                      "office", "purchasing", "support"};

const char kKeyAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

template <size_t N>
std::vector<std::string> ToCp1252(const char* const (&list)[N]) {
    std::vector<std::string> out;
    out.reserve(N);
    for (const char* s : list) {
        std::string converted;
        if (!Utf8ToCp1252(s, converted)) throw std::logic_error(std::string("not Windows-1252: ") + s);
        out.push_back(std::move(converted));
    }
    return out;
}

// The ASCII spelling of a Windows-1252 letter, for e-mail addresses.
std::string FoldLetter(unsigned char c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    switch (Cp1252ToCodePoint(c)) {
        case U'À': case U'Á': case U'Â': case U'Ã': case U'Å': return "A";
        case U'à': case U'á': case U'â': case U'ã': case U'å': return "a";
        case U'Ä': case U'Æ': return "Ae";
        case U'ä': case U'æ': return "ae";
        case U'Ç': return "C";
        case U'ç': return "c";
        case U'È': case U'É': case U'Ê': case U'Ë': return "E";
        case U'è': case U'é': case U'ê': case U'ë': return "e";
        case U'Ì': case U'Í': case U'Î': case U'Ï': return "I";
        case U'ì': case U'í': case U'î': case U'ï': return "i";
        case U'Ð': return "D";
        case U'ð': return "d";
        case U'Ñ': return "N";
        case U'ñ': return "n";
        case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ø': return "O";
        case U'ò': case U'ó': case U'ô': case U'õ': case U'ø': return "o";
        case U'Ö': case U'Œ': return "Oe";
        case U'ö': case U'œ': return "oe";
        case U'Ù': case U'Ú': case U'Û': return "U";
        case U'ù': case U'ú': case U'û': return "u";
        case U'Ü': return "Ue";
        case U'ü': return "ue";
        case U'Ý': case U'Ÿ': return "Y";
        case U'ý': case U'ÿ': return "y";
        case U'Þ': return "Th";
        case U'þ': return "th";
        case U'ß': return "ss";
        case U'Š': return "S";
        case U'š': return "s";
        case U'Ž': return "Z";
        case U'ž': return "z";
        default: return "";
    }
}

std::string MailWord(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\'') continue;
        for (char f : FoldLetter(c)) out.push_back(static_cast<char>(f >= 'A' && f <= 'Z' ? f + 32 : f));
    }
    return out;
}

class Generator {
public:
    Generator()
        : FFirstNames(ToCp1252(kFirstNames)),
          FSurnames(ToCp1252(kSurnames)),
          FHeads(ToCp1252(kSurnameHeads)),
          FTails(ToCp1252(kSurnameTails)) {
        // Popularity falls off as 1/rank, as names and products do.
        auto weights = [](size_t n) {
            std::vector<double> cumulative(n);
            double sum = 0;
            for (size_t i = 0; i < n; ++i) cumulative[i] = (sum += 1.0 / static_cast<double>(i + 1));
            for (double& c : cumulative) c /= sum;
            return cumulative;
        };
        FProductWeights = weights(std::size(kProducts));
        FFirstNameWeights = weights(FFirstNames.size());
        FSurnameWeights = weights(FSurnames.size());
    }

    Registration Make(Random& r) {
        Registration reg;
        auto& v = reg.Values;
        const Product& p = kProducts[Pick(r, FProductWeights)];
        if (!r.PerMille(5)) v[kProductID] = p.Id;
        if (!r.PerMille(15)) v[kProductName] = p.Name;

        bool company = r.PerMille(30);
        if (!company) v[kFirstName] = FFirstNames[Pick(r, FFirstNameWeights)];
        if (!r.PerMille(10)) v[kSurname] = Surname(r);

        if (!r.PerMille(40)) v[kEmailAddress] = Email(r, v[kFirstName], v[kSurname]);
        v[kEmailAddress].resize(std::min<size_t>(v[kEmailAddress].size(), 255));
        if (!r.PerMille(20)) v[kRegKey] = RegKey(r);
        reg.CustomerNo = static_cast<int32_t>(100000 + r.Below(9900000));
        return reg;
    }

private:
    static size_t Pick(Random& r, const std::vector<double>& cumulative) {
        double u = static_cast<double>(r.Next() >> 11) * 0x1.0p-53;
        size_t i = static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
        return std::min(i, cumulative.size() - 1);
    }

    std::string Surname(Random& r) {
        std::string s;
        if (r.PerMille(250)) {
            s = FHeads[r.Below(static_cast<uint32_t>(FHeads.size()))] + FTails[r.Below(static_cast<uint32_t>(FTails.size()))];
        } else {
            s = FSurnames[Pick(r, FSurnameWeights)];
        }
        if (r.PerMille(40)) {  // double-barrelled
            const char* joint = r.PerMille(500) ? "-" : " ";
            s += joint + FSurnames[r.Below(static_cast<uint32_t>(FSurnames.size()))];
        }
        if (s.size() > 25) s.resize(25);
        return s;
    }

    std::string Email(Random& r, const std::string& first, const std::string& last) {
        std::string f = MailWord(first), l = MailWord(last), local;
        if (f.empty() || l.empty()) {
            local = kRoleMailboxes[r.Below(std::size(kRoleMailboxes))];
            if (!l.empty() && r.PerMille(500)) local = l;
        } else {
            switch (r.Below(7)) {
                case 0: case 1: local = f + "." + l; break;
                case 2: local = f.substr(0, 1) + l; break;
                case 3: local = f + l; break;
                case 4: local = f + "_" + l; break;
                case 5: local = f + "." + l + std::to_string(r.Below(100)); break;
                default: local = l + "." + f; break;
            }
        }
        std::string domain;
        if (r.PerMille(550)) {
            domain = kMailHosts[r.Below(std::size(kMailHosts))];
        } else {
            domain = MailWord(FHeads[r.Below(static_cast<uint32_t>(FHeads.size()))] +
                              FTails[r.Below(static_cast<uint32_t>(FTails.size()))]) +
                     kCompanySuffixes[r.Below(std::size(kCompanySuffixes))] +
                     kTopLevels[r.Below(std::size(kTopLevels))];
        }
        std::string address = local + "@" + domain;
        if (r.PerMille(30)) {  // typed with capitals
            for (size_t i = 0; i < address.size(); ++i)
                if (i == 0 || address[i - 1] == '.' || address[i - 1] == '@')
                    if (address[i] >= 'a' && address[i] <= 'z') address[i] = static_cast<char>(address[i] - 32);
        }
        return address;
    }

    static std::string RegKey(Random& r) {
        auto group = [&](int n) {
            std::string g;
            for (int i = 0; i < n; ++i) g.push_back(kKeyAlphabet[r.Below(32)]);
            return g;
        };
        uint32_t form = r.Below(100);
        if (form < 70) return group(4) + "-" + group(4) + "-" + group(4) + "-" + group(4);
        if (form < 90) return group(5) + "-" + group(5) + "-" + group(5);
        return group(20);
    }

    std::vector<std::string> FFirstNames, FSurnames, FHeads, FTails;
    std::vector<double> FProductWeights, FFirstNameWeights, FSurnameWeights;
};

}  // namespace

std::vector<Registration> GenerateRegistrations(size_t count) {
    Generator g;
    Random r(0x5175696C6C6D6172ull);
    std::vector<Registration> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(g.Make(r));
    return out;
}

std::string RegistrationFileText(const std::vector<Registration>& records, bool withCustomerNo) {
    std::string text;
    text.reserve(records.size() * 110 + 100);
    for (int f = 0; f < kRegFieldCount; ++f) {
        if (f) text += '\t';
        text += kRegFieldNames[f];
    }
    if (withCustomerNo) text += "\tCustomerNo";
    text += "\r\n";
    for (const Registration& reg : records) {
        for (int f = 0; f < kRegFieldCount; ++f) {
            if (f) text += '\t';
            text += reg.Values[f];
        }
        if (withCustomerNo) {
            text += '\t';
            text += std::to_string(reg.CustomerNo);
        }
        text += "\r\n";
    }
    return text;
}

std::string EnsureRegistrationFile(const std::string& directory, size_t count, bool withCustomerNo) {
    std::filesystem::create_directories(directory);
    std::string path = directory + "/registrations-" + std::to_string(count) +
                       (withCustomerNo ? "-customerno" : "") + ".dat";
    if (!std::filesystem::exists(path)) {
        std::string temp = path + ".part";
        WriteFile(temp, RegistrationFileText(GenerateRegistrations(count), withCustomerNo));
        std::filesystem::rename(temp, path);
    }
    return path;
}

std::string_view NextLine(std::string_view text, size_t& pos) {
    size_t start = pos, end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return text.substr(start, end - start);
}

std::string ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::string text;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    text.resize(static_cast<size_t>(size));
    size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (got != text.size()) throw std::runtime_error("cannot read " + path);
    return text;
}

void WriteFile(const std::string& path, std::string_view text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    size_t put = std::fwrite(text.data(), 1, text.size(), f);
    if (std::fclose(f) != 0 || put != text.size()) throw std::runtime_error("cannot write " + path);
}

WorkloadKeys DrawWorkloadKeys(const std::vector<Registration>& records, size_t keyCount) {
    WorkloadKeys keys;
    Random r(0x6B657973ull + records.size());
    const uint32_t n = static_cast<uint32_t>(records.size());
    if (n == 0) return keys;
    size_t guard = 0;
    while ((keys.Surnames.size() < keyCount || keys.EmailPrefixes.size() < keyCount ||
            keys.RegKeys.size() < keyCount) && guard++ < keyCount * 100) {
        const auto& v = records[r.Below(n)].Values;
        if (keys.Surnames.size() < keyCount && !v[kSurname].empty()) keys.Surnames.push_back(v[kSurname]);
        const std::string& mail = v[kEmailAddress];
        if (keys.EmailPrefixes.size() < keyCount && mail.size() >= 12)
            keys.EmailPrefixes.push_back(mail.substr(0, mail.size() - 4));
        if (keys.RegKeys.size() < keyCount && !v[kRegKey].empty()) keys.RegKeys.push_back(v[kRegKey]);
    }
    for (size_t i = 0; i < keyCount; ++i) keys.Positions.push_back(r.Below(n));
    return keys;
}

std::string LicenceBlob() {
    std::string blob = "-----BEGIN LICENCE CERTIFICATE-----\r\n";
    Random r(0x6C6963656E6365ull);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (blob.size() < 4000) {
        for (int i = 0; i < 64; ++i) blob.push_back(b64[r.Below(64)]);
        blob += "\r\n";
    }
    blob += "-----END LICENCE CERTIFICATE-----\r\n";
    return blob;
}

}  // namespace bench
