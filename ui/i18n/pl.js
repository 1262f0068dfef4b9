// Polish texts of the page.
window.MelvokI18n.add('pl', {
  "Link this computer to your phone": "Połącz ten komputer ze swoim telefonem",
  "Open Melvok on your phone.": "Otwórz Melvok na telefonie.",
  "Go to Settings, then Linked devices.": "Przejdź do Ustawień, a potem do sekcji Połączone urządzenia.",
  "Scan the code that appears here and enter the six digits.": "Zeskanuj kod, który się tu pojawi, i wpisz sześć cyfr.",
  "Getting a code…": "Pobieranie kodu…",
  "Linking is not available yet on this computer.": "Łączenie nie jest jeszcze dostępne na tym komputerze.",
  "Could not reach the backend.": "Nie można połączyć się z backendem.",
  "A phone is waiting for your chats": "Telefon czeka na Twoje czaty",
  "Settings": "Ustawienia",
  "Language": "Język",
  "System language": "Język systemu",
  "Theme": "Motyw",
  "Same as the system": "Jak w systemie",
  "Light": "Jasny",
  "Dark": "Ciemny",
  "Text size": "Rozmiar tekstu",
  "Show when I am typing": "Pokazuj, kiedy piszę",
  "Show link previews": "Pokazuj podgląd linków",
  "Close": "Zamknij",
  "Invitations to groups open on your phone.": "Zaproszenia do grup otwierają się na telefonie.",
  "Contact links open once this computer is linked.": "Linki do kontaktów otworzą się, gdy ten komputer zostanie połączony."
});
